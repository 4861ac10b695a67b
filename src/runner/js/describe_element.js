// The element as a step describes it: its tag, and its shown text with white
// space collapsed, at most 200 UTF-16 code units.
function () {
  /*SHARED text_shared.js*/
  const el = elementOf(this);
  const text = el ? cut(shownText(el).replace(/\s+/g, ' ').trim(), 200) : '';
  return { tag: el ? el.tagName.toLowerCase() : '', text };
}
