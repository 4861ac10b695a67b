// Empties a file input that holds files as a person clearing it would: the
// value emptied, then an input and a change event, both bubbling. An input
// that holds none is left alone.
function () {
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el || !el.files || el.files.length === 0) return null;
  el.value = '';
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return null;
}
