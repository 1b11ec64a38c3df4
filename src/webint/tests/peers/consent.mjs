// The user at the consent page: opens the authorisation URL in Debian's
// chromium, signs in on the provider's page and allows or cancels.
//   node consent.mjs <ui folder> <url> allow|deny
// Prints the text the browser shows at the end (the app's return page).
import { findChromium, launchArgs, loadChromium } from '../../../../tests/page_e2e/harness.mjs';

const [uiDir, url, choice] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const browser = await chromium.launch({ executablePath: findChromium(), args: launchArgs() });
try {
  const page = await browser.newPage();
  // Loopback only: the provider's pages name web fonts that are not fetched.
  await page.route('**/*', (route) =>
    route.request().url().startsWith('http://127.0.0.1') ? route.continue() : route.abort());
  await page.goto(url);
  await page.fill('input[name=login]', 'artist');
  await page.fill('input[name=password]', 'any');
  await page.click('button[type=submit]');
  await page.waitForSelector('button[type=submit]');
  if (choice === 'deny') await page.click('text=[ Cancel ]');
  else await page.click('button[type=submit]');
  await page.waitForFunction(() => document.body && document.body.innerText.includes('return to the app'), null,
    { timeout: 20000 });
  console.log(await page.innerText('body'));
} finally {
  await browser.close();
}
