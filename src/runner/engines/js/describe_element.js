// The element as a step describes it: its tag, and its shown text with white
// space collapsed, at most 200 UTF-16 code units and `past` more, which the
// runner reads to mask a secret the cut at 200 runs through before it cuts.
function (past) {
  /*SHARED text_shared.js*/
  const el = elementOf(this);
  const text = el ? cut(shownText(el).replace(/\s+/g, ' ').trim(), 200 + (past | 0)) : '';
  return { tag: el ? el.tagName.toLowerCase() : '', text };
}
