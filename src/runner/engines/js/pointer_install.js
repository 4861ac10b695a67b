// Run on the element of a pointer action before the mouse moves there:
// records where the browser delivers the next mousemove.
function () {
  /*SHARED pointer_shared.js*/
  const el = this.nodeType === 1 ? this : this.parentElement;
  const old = window.__mdrPointed;
  if (old && old.on) removeEventListener('mousemove', old.on, true);
  const probe = { got: false, ok: false, by: null };
  probe.on = (e) => {
    const h = e.composedPath()[0];
    probe.got = true;
    probe.ok = !!el && takes(el, h);
    probe.by = probe.ok ? null : name(h);
  };
  addEventListener('mousemove', probe.on, true);
  window.__mdrPointed = probe;
}
