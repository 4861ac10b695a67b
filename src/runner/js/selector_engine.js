function (kind, v, mode) {
  // Called on an element it searches below that element; called with a
  // null receiver it searches the whole document.
  const root = this && this.nodeType === 1 ? this : document;
  const inside = (e) => root === document || (e !== root && root.contains(e));
  const visible = (el) => {
    const st = getComputedStyle(el);
    if (st.visibility === 'hidden' || st.display === 'none') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const pick = (els) => els.find(visible) || els[0] || null;

  if (kind === 'css') return pick(Array.from(root.querySelectorAll(v)));

  if (kind === 'xpath') {
    const snap = document.evaluate(v, root, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const els = [];
    for (let i = 0; i < snap.snapshotLength; i++) {
      const n = snap.snapshotItem(i);
      const e = n.nodeType === 1 ? n : n.parentElement;
      if (e && inside(e)) els.push(e);
    }
    return pick(els);
  }

  if (kind === 'pierce') {
    // Each tree is queried on its own: a CSS selector never crosses a
    // shadow boundary by itself.
    const found = [];
    const collect = (r) => {
      for (const e of r.querySelectorAll(v)) found.push(e);
      for (const e of r.querySelectorAll('*')) if (e.shadowRoot) collect(e.shadowRoot);
    };
    collect(root);
    if (root !== document && root.shadowRoot) collect(root.shadowRoot);
    return pick(found);
  }

  // Text.
  const norm = (s) => (s || '').replace(/\s+/g, ' ').trim();
  const want = norm(v);
  const lw = want.toLowerCase();
  const base = root === document ? document.body : root;
  const candidates = [];
  const gather = (r) => {
    for (const e of r.querySelectorAll('*')) {
      candidates.push(e);
      if (e.shadowRoot) gather(e.shadowRoot);
    }
  };
  if (base) {
    gather(base);
    if (base.shadowRoot) gather(base.shadowRoot);
  }
  const kids = (el) => el.shadowRoot
    ? Array.from(el.shadowRoot.children).concat(Array.from(el.children))
    : Array.from(el.children);
  // innerText lays the subtree out; each element's text is read once.
  const texts = new Map();
  const text = (el) => {
    let t = texts.get(el);
    if (t === undefined) {
      t = norm(el.innerText !== undefined ? el.innerText : el.textContent);
      texts.set(el, t);
    }
    return t;
  };
  const skipped = (el) => el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.tagName === 'NOSCRIPT' ||
    el.tagName === 'TEMPLATE';
  const exact = (el) => !skipped(el) && text(el) === want;
  const partial = (el) => !skipped(el) && text(el).toLowerCase().includes(lw);
  const deepest = (test) => candidates.filter((e) => test(e) && !kids(e).some(test));
  if (mode !== 'partial') {
    const matches = deepest(exact);
    if (matches.length > 0 || mode === 'exact') return pick(matches);
  }
  return pick(deepest(partial));
}