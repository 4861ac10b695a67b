// Shared by the scripts that fill a field; each of them carries its own
// copy, spliced in at its SHARED marker.

// Sets a field's value through the `value` setter of `proto` (so a setter
// that a page framework put on the element itself is passed by), else as a
// plain property, then reports an input and a change.
function setFieldValue(el, proto, v) {
  const d = Object.getOwnPropertyDescriptor(proto, "value");
  if (d && d.set) d.set.call(el, v);
  else el.value = v;
  el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
}

// Selects the whole content of an editable element, so that what is typed
// next replaces it.
function selectContents(el) {
  const doc = el.ownerDocument;
  const range = doc.createRange();
  range.selectNodeContents(el);
  const selection = doc.defaultView.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}
