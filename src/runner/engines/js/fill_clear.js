// Empties a field: text fields through their value setter ("done"), an
// editable element by selecting its content for a Backspace ("keys"),
// anything else "no".
function () {
  /*SHARED fill_shared.js*/
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!el) return "no";
  el.focus();
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    setFieldValue(el, Object.getPrototypeOf(el), "");
    return "done";
  }
  if (el.isContentEditable) {
    selectContents(el);
    return "keys";
  }
  return "no";
}
