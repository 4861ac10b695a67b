// Makes a field ready for a fill of `v`: answers "select" for a drop-down
// list, sets fields that cannot be typed into through the native value
// setter ("set"), selects the whole content of a typed field ("type"), or
// answers "not-editable".
function (v) {
  /*SHARED fill_shared.js*/
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!el) return "not-editable";
  if (el instanceof HTMLSelectElement) return "select";
  el.focus();
  const untyped = ["date", "time", "datetime-local", "month", "week", "color", "range"];
  if (el instanceof HTMLInputElement && untyped.includes(el.type)) {
    setFieldValue(el, HTMLInputElement.prototype, v);
    return "set";
  }
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    el.select();
    return "type";
  }
  if (el.isContentEditable) {
    selectContents(el);
    return "type";
  }
  return "not-editable";
}
