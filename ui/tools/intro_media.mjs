// Makes the launch intro's media from the interface's own screens: builds
// the capture page (intro_capture/), opens each scene in headless chromium,
// takes its poster (PNG) and records a few seconds of it being used, which
// ffmpeg encodes as a WebM. Usage: node intro_media.mjs <output folder>.
// CMake reruns it only when one of its inputs changes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { build } from 'vite';

const here = import.meta.dirname;
const uiDir = path.resolve(here, '..');
const out = path.resolve(process.argv[2] ?? '');
if (!process.argv[2]) throw new Error('usage: node intro_media.mjs <output folder>');

const FPS = 10;
const DESKTOP = { width: 960, height: 600 };
const PHONE = { width: 360, height: 640 };

// What a user does in each scene, between frames; `frames(n)` records n.
const SCENES = [
  { id: 'signin', size: DESKTOP, ready: 'input',
    play: async (page, frames) => {
      await frames(5);
      const email = page.getByLabel(/email/i).first();
      await email.click();
      for (const ch of 'ana@studio.example') {
        await email.press(ch === '@' ? '@' : ch);
        await frames(1);
      }
      await frames(8);
    } },
  { id: 'home', size: DESKTOP, ready: '[data-widget]',
    play: async (page, frames) => {
      await frames(8);
      for (let i = 0; i < 10; i++) {
        await page.mouse.wheel(0, 40);
        await frames(1);
      }
      await frames(8);
    } },
  { id: 'flow-board', size: DESKTOP, ready: 'table',
    play: async (page, frames) => {
      await frames(6);
      await page.getByLabel('Status of Light the cave').selectOption('review');
      await frames(8);
      await page.getByLabel('Status of Sculpt the rock arch').selectOption('in_progress');
      await frames(8);
      await page.getByLabel('Status of Rig the dragon wings').selectOption('done');
      await frames(8);
    } },
  { id: 'phone-timeoff', size: PHONE, ready: '[data-widget="timeoff"]',
    play: async (page, frames) => {
      await frames(6);
      await page.getByRole('button', { name: 'Request time off' }).click();
      await frames(6);
      const day = (offset) => {
        const d = new Date(Date.now() + offset * 86_400_000);
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      };
      const form = page.getByRole('group', { name: 'Request time off' });
      await form.getByLabel('From').fill(day(14));
      await frames(4);
      await form.getByLabel('To').fill(day(16));
      await frames(10);
    } },
  { id: 'wiki-search', size: DESKTOP, ready: 'input[aria-label="Search the wiki"]',
    play: async (page, frames) => {
      await frames(5);
      const field = page.getByLabel('Search the wiki');
      await field.click();
      for (const ch of 'farm') {
        await field.press(ch);
        await frames(2);
      }
      await field.press('Enter');
      await page.getByRole('list', { name: 'Search results' }).waitFor();
      await frames(12);
    } },
];

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.ttf': 'font/ttf' };

function serve(root) {
  const server = http.createServer((req, res) => {
    const name = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = path.join(root, name);
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(root, 'index.html');
    res.setHeader('Content-Type', TYPES[path.extname(file)] ?? 'application/octet-stream');
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  }
  throw new Error('chromium not found: scripts/setup installs it');
}

async function record(browser, base, scene, work) {
  const context = await browser.newContext({ viewport: scene.size, deviceScaleFactor: 1, colorScheme: 'dark', reducedMotion: 'no-preference' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(`${base}/?scene=${scene.id}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.waitForSelector(scene.ready, { timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready);
  // Lets the screen's own entrance motion finish before the poster.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  if (problems.length) throw new Error(`${scene.id}: ${problems.join('; ')}`);
  await page.screenshot({ path: path.join(out, `${scene.id}.png`) });
  const dir = path.join(work, scene.id);
  fs.mkdirSync(dir, { recursive: true });
  let n = 0;
  const frames = async (count) => {
    for (let i = 0; i < count; i++) {
      await page.waitForTimeout(1000 / FPS);
      await page.screenshot({ path: path.join(dir, `${String(n++).padStart(4, '0')}.png`) });
    }
  };
  await scene.play(page, frames);
  await context.close();
  if (problems.length) throw new Error(`${scene.id}: ${problems.join('; ')}`);
  execFileSync(process.env.FFMPEG || 'ffmpeg', ['-y', '-loglevel', 'error', '-framerate', String(FPS), '-i', path.join(dir, '%04d.png'),
    '-c:v', 'libvpx-vp9', '-b:v', '0', '-crf', '38', '-pix_fmt', 'yuv420p', '-deadline', 'good', '-cpu-used', '5', '-row-mt', '1',
    '-an', path.join(out, `${scene.id}.webm`)]);
}

async function main() {
  const work = path.join(out, 'work');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const pageDir = path.join(work, 'page');
  await build({
    configFile: false, root: path.join(here, 'intro_capture'), base: '/', logLevel: 'error',
    // The chips' files sit outside this folder: React is resolved from here.
    resolve: { dedupe: ['react', 'react-dom'] },
    build: { outDir: pageDir, emptyOutDir: true, modulePreload: { polyfill: false } },
  });
  const server = await serve(pageDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  const { chromium } = createRequire(path.join(uiDir, 'package.json'))('playwright-core');
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath(), args, env: { ...process.env, HOME: work } });
  try {
    for (const scene of SCENES) await record(browser, base, scene, work);
  } finally {
    await browser.close();
    server.close();
  }
  fs.rmSync(work, { recursive: true, force: true });
}

await main();
