// The peer of a queue of suite cases under `run`: Playwright with one browser per worker, the
// workers taking cases from one shared queue. Each case does what the queue's case does (a
// fresh context and page, the page opened, 3 clicks, 2 fills, a text read), and closes its
// context. MODE traced (the default) keeps what the queue's cases keep under evidence "always":
// the script's screenshot, the step's own evidence (a screenshot and the accessibility
// snapshot), and a trace of the case with a screenshot and a DOM snapshot per action, saved as a
// zip per case. MODE plain keeps what they keep under evidence "off": nothing (the script's
// screenshot is not taken there, and a passed step keeps no evidence).
// Usage: node pw_queue.js PAGE_URL WORKERS CASES [MODE]
// Prints: cases per minute, failures by message, and the peak PSS of all its browsers (MiB).
const path = require('path'), fs = require('fs'), os = require('os');
const dir = process.env.PEERS_NODE_DIR || path.join(os.tmpdir(), 'mendrel-peers-node');
const { chromium } = require(path.join(dir, 'node_modules', 'playwright-core'));
const [url, workers, cases] = [process.argv[2], +(process.argv[3] || 4), +(process.argv[4] || 48)];
const traced = (process.argv[5] || 'traced') === 'traced';
const exe = process.env.CHROMIUM || '/usr/lib/chromium/chromium';

// The PSS of this process's descendants, in MiB.
function descendantsPss() {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(+name, +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch (_) {}
  }
  let kib = 0;
  for (const [pid] of parent) {
    let up = parent.get(pid);
    while (up && up !== process.pid && parent.has(up)) up = parent.get(up);
    if (up !== process.pid) continue;
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += +m[1];
    } catch (_) {}
  }
  return kib / 1024;
}

(async () => {
  let next = 0, passed = 0, peak = 0;
  const failures = new Map();
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-queue-'));
  const sampler = setInterval(() => { peak = Math.max(peak, descendantsPss()); }, 500);
  const t0 = performance.now();
  await Promise.all(Array.from({ length: workers }, async () => {
    const b = await chromium.launch({ executablePath: exe, headless: true, args: ['--no-sandbox'] });
    for (let i = next++; i < cases; i = next++) {
      const ctx = await b.newContext();
      if (traced) await ctx.tracing.start({ screenshots: true, snapshots: true });
      try {
        const p = await ctx.newPage();
        await p.goto(url);
        for (let k = 0; k < 3; k++) await p.locator('#more').click();
        await p.locator('#name').fill('Ada');
        await p.locator('#mail').fill('ada@example.com');
        const n = await p.locator('#n').textContent();
        if (traced) await p.screenshot({ path: path.join(out, `${i}-done.png`) });
        if (n !== '3') throw new Error('counted ' + n);
        if (traced) {
          await p.screenshot({ path: path.join(out, `${i}-step.png`) });
          fs.writeFileSync(path.join(out, `${i}-step.aria`), await p.locator('body').ariaSnapshot());
          await ctx.tracing.stop({ path: path.join(out, `${i}-trace.zip`) });
        }
        passed++;
      } catch (e) {
        const m = String(e.message || e).split('\n')[0];
        failures.set(m, (failures.get(m) || 0) + 1);
      } finally {
        await ctx.close();
      }
    }
    await b.close();
  }));
  const minutes = (performance.now() - t0) / 60000;
  clearInterval(sampler);
  fs.rmSync(out, { recursive: true, force: true });
  console.log(`Playwright${traced ? ' traced' : ''}, ${workers} workers with a browser each: ${(passed / minutes).toFixed(1)} cases/min ` +
              `(${passed} of ${cases} passed), browsers' peak PSS ${peak.toFixed(0)} MiB`);
  for (const [m, n] of failures) console.log(`failed ${n}: ${m}`);
})().catch((e) => { console.error(e); process.exit(1); });
