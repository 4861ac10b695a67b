// The element's text for a read: a field's value (none for a password),
// else its shown text, at most 131072 UTF-16 code units and `past` more:
// twice what the read keeps, so that the runner masks a secret the cut runs
// through before it cuts (and more where padding there takes up more).
function (past) {
  /*SHARED text_shared.js*/
  const el = elementOf(this);
  if (!el) return '';
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)
    return el.type === 'password' ? '' : el.value;
  return cut(shownText(el), 131072 + (past | 0));
}
