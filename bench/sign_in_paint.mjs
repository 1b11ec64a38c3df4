// Time from opening the main page to its first paint (the splash) and to
// the interactive sign-in screen, in Debian's chromium against the real
// headless program, beside a floor page: a trivial page served over loopback
// HTTP whose one small module script puts up the same form. The two are
// loaded in turn, each in the same browser; prints the best and median of
// each and the load average.
//
// usage: node bench/sign_in_paint.mjs <novra program> <ui folder> [runs]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { findChromium, launchArgs, loadChromium, privateEnv, startHeadless } from '../tests/page_e2e/harness.mjs';

const [program, uiDir, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 9;
const chromium = loadChromium(uiDir);

const FLOOR_HTML = `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>floor</title>
<style>body{margin:0;background:#111315;color:#f2f1ef;font-family:system-ui,sans-serif}</style></head>
<body><div id="splash">Novra</div><div id="app"></div><script type="module" src="/floor.js"></script></body></html>`;
const FLOOR_JS = `const f = document.createElement('form'); f.className = 'signin-form';
f.innerHTML = '<label>Email <input type="email" autocomplete="username"></label>' +
  '<label>Password <input type="password"></label><button type="submit">Sign in</button>';
document.getElementById('splash').remove(); document.getElementById('app').append(f);`;

function startFloor() {
  const server = http.createServer((req, res) => {
    const js = req.url === '/floor.js';
    res.writeHead(200, { 'content-type': js ? 'text/javascript' : 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(js ? FLOOR_JS : FLOOR_HTML);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const { root, env } = privateEnv('novra-bench-paint-');
const headless = await startHeadless([program, '--headless'], env);
const floor = await startFloor();
const floorUrl = `http://127.0.0.1:${floor.address().port}/`;
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const watchSignIn = () => {
  const seen = () => {
    const field = document.querySelector('.signin-form input');
    if (field && !window.__signInAt) window.__signInAt = performance.now();
  };
  new MutationObserver(seen).observe(document, { subtree: true, childList: true });
};

async function pageFor(loginUrl) {
  const context = await browser.newContext();
  const page = await context.newPage();
  if (loginUrl) await page.goto(loginUrl);
  await page.addInitScript(watchSignIn);
  return page;
}

async function load(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => window.__signInAt, null, { timeout: 20000 });
  return page.evaluate(() => ({
    paint: performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN,
    signIn: window.__signInAt,
  }));
}

try {
  const ours = await pageFor(`${headless.url}login?token=${headless.token}`);
  const bare = await pageFor(null);
  // One load of each first, not counted: the browser's own first start.
  await load(ours, headless.url);
  await load(bare, floorUrl);
  const t = { paint: [], signIn: [], floorPaint: [], floorSignIn: [] };
  const loads = [];
  for (let i = 0; i < runs; i++) {
    const a = await load(ours, headless.url);
    const b = await load(bare, floorUrl);
    t.paint.push(a.paint);
    t.signIn.push(a.signIn);
    t.floorPaint.push(b.paint);
    t.floorSignIn.push(b.signIn);
    loads.push(os.loadavg()[0]);
  }
  const line = (what, xs) => `${what}: best ${sorted(xs)[0].toFixed(1)} ms, median ${median(xs).toFixed(1)} ms`;
  console.log(`${runs} loads of each, taking turns; load average ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
  console.log(line('first paint (splash)       ', t.paint));
  console.log(line('floor page, first paint    ', t.floorPaint));
  console.log(line('interactive sign-in        ', t.signIn));
  console.log(line('floor page, its form       ', t.floorSignIn));
  console.log(`sign-in against the floor page: ${(median(t.signIn) / median(t.floorSignIn)).toFixed(2)} times (medians)`);
} finally {
  await browser.close();
  floor.close();
  await headless.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
