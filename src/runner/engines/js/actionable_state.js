// Run on the element of an action: whether it can take the action now, and
// where (a point of its frame's viewport). `o` holds the checks.
async function (o) {
  /*SHARED pointer_shared.js*/
  const el = this.nodeType === 1 ? this : this.parentElement;
  if (!el || !el.isConnected) return { state: 'detached' };
  const view = el.ownerDocument.defaultView || window;
  const visible = (e) => {
    const st = view.getComputedStyle(e);
    if (st.visibility === 'hidden' || st.visibility === 'collapse' || st.display === 'none') return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  if (!visible(el)) return { state: 'hidden' };
  const role = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
  if (o.enabled && (el.matches(':disabled') || el.closest('[aria-disabled="true"]'))) return { state: 'disabled' };
  if (o.editable) {
    const fixed = ['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'hidden'];
    const field = el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement ||
      (el instanceof HTMLInputElement && !fixed.includes(el.type));
    if (!field && !el.isContentEditable) return { state: 'not-editable', tag: el.tagName.toLowerCase(), role };
    if (el.readOnly === true || el.getAttribute('aria-readonly') === 'true') return { state: 'readonly' };
  }
  // A frame the browser does not render gets no animation frame.
  const frame = () => new Promise((done) => {
    const t = setTimeout(() => done(false), 500);
    requestAnimationFrame(() => { clearTimeout(t); done(true); });
  });
  const first = () => {
    const rs = el.getClientRects();
    return rs.length ? rs[0] : null;
  };
  let box = first() || el.getBoundingClientRect();
  if (o.stable) {
    // Two boxes read at least one frame's worth of animation time apart
    // (15 ms), in frames where frames come, else (`unrendered`) from timer
    // tasks at least 50 ms apart. A box read between frames can share the
    // next frame's time, and on a busy page two frames in a row can carry
    // the same time, or nearly, so the second box is read again until the
    // time has moved on; where it never does, nothing animated moves either,
    // and the boxes are compared after 500 ms.
    const timeline = el.ownerDocument.timeline;
    const time = () => {
      const t = timeline ? timeline.currentTime : null;
      return typeof t === 'number' ? t : null;
    };
    const pause = (ms) => new Promise((done) => setTimeout(() => done(true), ms));
    if (!o.unrendered && !(await frame())) return { state: 'unrendered' };
    const a = el.getBoundingClientRect();
    const ta = time();
    const from = performance.now();
    let b;
    for (;;) {
      const waited = performance.now() - from;
      if (!(await (o.unrendered ? pause(Math.max(1, 50 - waited)) : frame()))) return { state: 'unrendered' };
      if (!el.isConnected) return { state: 'detached' };
      b = el.getBoundingClientRect();
      const tb = time();
      const apart = ta === null || tb === null || tb - ta >= 15;
      const now = performance.now() - from;
      if (now >= 500 || (apart && (!o.unrendered || now >= 50))) break;
    }
    if (a.x !== b.x || a.y !== b.y || a.width !== b.width || a.height !== b.height) return { state: 'moving' };
    box = first() || b;
  }
  const point = (r) => {
    const left = Math.max(r.left, 0);
    const top = Math.max(r.top, 0);
    const right = Math.min(r.right, view.innerWidth);
    const bottom = Math.min(r.bottom, view.innerHeight);
    return right - left > 0 && bottom - top > 0 ? { x: (left + right) / 2, y: (top + bottom) / 2 } : null;
  };
  const p = point(box);
  // Without the pointer the place does not matter.
  if (!o.hit) return p ? { state: 'ok', x: p.x, y: p.y } : { state: 'ok', x: 0, y: 0 };
  if (!p && !o.label) return { state: 'outside' };
  const doc = el.ownerDocument;
  const h = p ? hitAt(doc, p.x, p.y) : null;
  if (p && takes(el, h)) return { state: 'ok', x: p.x, y: p.y };
  if (o.label && el instanceof HTMLInputElement && el.labels) {
    // A box hidden for its label's sake: the label takes the click.
    for (const l of el.labels) {
      if (!visible(l)) continue;
      const rs = l.getClientRects();
      const q = point(rs.length ? rs[0] : l.getBoundingClientRect());
      if (q && within(l, hitAt(doc, q.x, q.y))) return { state: 'ok', x: q.x, y: q.y };
    }
  }
  if (!p) return { state: 'outside' };
  if (h && within(h, el)) return { state: 'nopointer', by: name(h) };
  return { state: 'covered', by: name(h) };
}
