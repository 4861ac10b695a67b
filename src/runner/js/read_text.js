// The element's text for a read: a field's value (none for a password),
// else its shown text, at most 65536 UTF-16 code units.
function () {
  /*SHARED text_shared.js*/
  const el = elementOf(this);
  if (!el) return '';
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)
    return el.type === 'password' ? '' : el.value;
  return cut(shownText(el), 65536);
}
