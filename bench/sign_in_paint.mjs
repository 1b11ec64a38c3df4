// Time from opening the main page to its first paint (the splash) and to
// the interactive sign-in screen, in Debian's chromium against the real
// headless program. Prints the median of a few runs.
//
// usage: node bench/sign_in_paint.mjs <novra program> <ui folder> [runs]
import fs from 'node:fs';
import { findChromium, launchArgs, loadChromium, privateEnv, startHeadless } from '../tests/page_e2e/harness.mjs';

const [program, uiDir, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 7;
const chromium = loadChromium(uiDir);
const { root, env } = privateEnv('novra-bench-paint-');
const headless = await startHeadless([program, '--headless'], env);
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.addInitScript(() => {
    const seen = () => {
      const field = document.querySelector('.signin-form input');
      if (field && !window.__signInAt) window.__signInAt = performance.now();
    };
    new MutationObserver(seen).observe(document, { subtree: true, childList: true });
  });
  const paint = [];
  const interactive = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(headless.url);
    await page.waitForFunction(() => window.__signInAt, null, { timeout: 20000 });
    const t = await page.evaluate(() => ({
      paint: performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN,
      signIn: window.__signInAt,
    }));
    paint.push(t.paint);
    interactive.push(t.signIn);
  }
  console.log(`first paint (splash): median ${median(paint).toFixed(1)} ms over ${runs} loads`);
  console.log(`interactive sign-in:  median ${median(interactive).toFixed(1)} ms over ${runs} loads`);
} finally {
  await browser.close();
  await headless.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
