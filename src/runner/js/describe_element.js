function () {
  // Cut to n UTF-16 code units without leaving half of a surrogate pair.
  function cut(s, n) {
    if (s.length <= n) return s;
    const last = s.charCodeAt(n - 1);
    return s.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  }
  const el = this.nodeType === 1 ? this : this.parentElement;
  const raw = el ? (el.innerText || el.textContent || '') : '';
  const text = cut(raw.replace(/\s+/g, ' ').trim(), 200);
  return { tag: el ? el.tagName.toLowerCase() : '', text };
}
