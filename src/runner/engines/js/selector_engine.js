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
  // Elements whose rendered text may hold characters their textContent
  // lacks: everything inside a shadow tree (slots render other nodes),
  // shadow hosts and select boxes with their options, and the elements
  // around those.
  const unsure = new Set();
  const mark = (e) => {
    for (let a = e; a && !unsure.has(a); a = a.parentElement) unsure.add(a);
  };
  const gather = (r, shadow) => {
    for (const e of r.querySelectorAll('*')) {
      candidates.push(e);
      if (shadow) unsure.add(e);
      else if (e.shadowRoot || e.tagName === 'SELECT' || e.tagName === 'OPTION' || e.tagName === 'OPTGROUP') mark(e);
      if (e.shadowRoot) gather(e.shadowRoot, true);
    }
  };
  if (base) {
    gather(base, base.getRootNode() !== document);
    if (base.shadowRoot) gather(base.shadowRoot, true);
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
  // Laying out every element is what makes a text search slow. An element's
  // rendered text is drawn from its own text nodes, in order, some of them
  // left out and white space added; text-transform only changes letter
  // case, width and kana size. So, white space dropped and characters
  // folded to one form, the wanted text must appear in order within the
  // element's textContent; elements where it does not are passed over
  // without reading their rendered text.
  const small = 'ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ';
  const large = 'あいうえおつやゆよわかけアイウエオツヤユヨワカケクシストヌハヒフヘホムラリルレロ';
  const fold = (s) => {
    s = s.replace(/\s+/g, '');
    if (!/[^\x00-\x7f]/.test(s)) return s.toLowerCase();
    s = s.normalize('NFKD').toLowerCase().toUpperCase().toLowerCase().normalize('NFKD')
      .replace(/\p{M}/gu, '').replace(/ς/g, 'σ').replace(/\s+/g, '');
    let out = '';
    for (const c of s) {
      const i = small.indexOf(c);
      out += i < 0 ? c : large[i];
    }
    return out;
  };
  const inOrder = (w, t) => {
    let p = 0;
    for (const c of w) {
      p = t.indexOf(c, p);
      if (p < 0) return false;
      p += c.length;
    }
    return true;
  };
  // Each wanted form keeps its own answers; a child's textContent lies
  // within its parent's, so a parent that cannot hold the text rules out
  // its children without folding them.
  const fits = (w) => {
    const seen = new Map();
    const test = (el) => {
      if (unsure.has(el)) return true;
      let r = seen.get(el);
      if (r !== undefined) return r;
      const p = el.parentElement;
      r = p && seen.get(p) === false ? false : inOrder(w, fold(el.textContent || ''));
      seen.set(el, r);
      return r;
    };
    return test;
  };
  const couldBeExact = fits(fold(want));
  const couldHold = fits(fold(lw));
  const skipped = (el) => el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.tagName === 'NOSCRIPT' ||
    el.tagName === 'TEMPLATE';
  const exact = (el) => !skipped(el) && couldBeExact(el) && text(el) === want;
  const partial = (el) => !skipped(el) && couldHold(el) && text(el).toLowerCase().includes(lw);
  const deepest = (test) => candidates.filter((e) => test(e) && !kids(e).some(test));
  if (mode !== 'partial') {
    const matches = deepest(exact);
    if (matches.length > 0 || mode === 'exact') return pick(matches);
  }
  return pick(deepest(partial));
}