// Reads and removes what the pointer install recorded.
async function () {
  const p = window.__mdrPointed;
  if (!p) return { ok: false };
  if (!p.got) {
    await new Promise((done) => {
      const t = setTimeout(done, 100);
      requestAnimationFrame(() => { clearTimeout(t); done(); });
    });
  }
  removeEventListener('mousemove', p.on, true);
  window.__mdrPointed = null;
  return { ok: p.got && p.ok, by: p.got ? p.by : null };
}
