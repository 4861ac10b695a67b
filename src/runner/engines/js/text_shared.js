// Shared by the scripts that read an element's text; each of them carries
// its own copy, spliced in at its SHARED marker.

// The node itself when it is an element, else its parent element.
function elementOf(node) {
  return node.nodeType === 1 ? node : node.parentElement;
}

// The text the element shows (its rendered text where it has one).
function shownText(el) {
  return el.innerText || el.textContent || '';
}

// Cut to n UTF-16 code units without leaving half of a surrogate pair.
function cut(s, n) {
  if (s.length <= n) return s;
  const last = s.charCodeAt(n - 1);
  return s.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}
