// Run on the owner element of a child frame: carries a point of the frame's
// viewport into the owner's document, optionally checking that the point
// really reaches the owner.
async function (x, y, hit) {
  /*SHARED pointer_shared.js*/
  const frame = () => new Promise((done) => {
    const t = setTimeout(done, 500);
    requestAnimationFrame(() => { clearTimeout(t); done(); });
  });
  if (hit) {
    await frame();
    await frame();
  }
  const r = this.getBoundingClientRect();
  const st = getComputedStyle(this);
  const px = r.left + this.clientLeft + parseFloat(st.paddingLeft || '0') + x;
  const py = r.top + this.clientTop + parseFloat(st.paddingTop || '0') + y;
  if (!hit) return { state: 'ok', x: px, y: py };
  const h = hitAt(this.ownerDocument, px, py);
  if (h === this || within(this, h)) return { state: 'ok', x: px, y: py };
  return { state: 'covered', by: name(h) };
}
