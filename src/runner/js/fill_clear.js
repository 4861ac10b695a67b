// Empties a field: text fields through their value setter ("done"), an
// editable element by selecting its content for a Backspace ("keys"),
// anything else "no".
function () {
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!el) return "no";
  el.focus();
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value");
    if (d && d.set) d.set.call(el, "");
    else el.value = "";
    el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return "done";
  }
  if (el.isContentEditable) {
    const doc = el.ownerDocument;
    const range = doc.createRange();
    range.selectNodeContents(el);
    const selection = doc.defaultView.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return "keys";
  }
  return "no";
}
