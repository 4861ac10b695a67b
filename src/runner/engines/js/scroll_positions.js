// The scroll offsets of every scrollable element from this one outwards
// (through slots and shadow hosts), then of the document, as a flat list.
function () {
  let el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  const out = [];
  while (el) {
    if (el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth) out.push(el.scrollLeft, el.scrollTop);
    if (el.assignedSlot) el = el.assignedSlot;
    else if (el.parentElement) el = el.parentElement;
    else {
      const root = el.getRootNode();
      el = root instanceof ShadowRoot ? root.host : null;
    }
  }
  const doc = this.ownerDocument || document;
  const s = doc.scrollingElement || doc.documentElement;
  out.push(s.scrollLeft, s.scrollTop);
  return out;
}
