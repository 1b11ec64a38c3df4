// The engine client and the chip SDK against the real program's command
// table: in Debian's chromium, the real headless program's main page calls
// at least one command of every family of `NovraSDK.api` and of the chip
// capability groups, through the page's own client and SDK (no fake bridge).
// A call whose keys or kinds the program does not read is answered with the
// table's "invalid args" refusal, so every answer here must be a value or a
// refusal of another kind (the capability gate, a missing file); a family
// added to the client without a call here fails the coverage check.
//
// usage: node command_contract_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startHeadless } from './harness.mjs';

const [program, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const { root, env } = privateEnv('novra-contract-e2e-');
fs.mkdirSync(artifacts, { recursive: true });

// The chip the capability calls act for: granted the document store, the
// bus topic "t", backups and a few read-only groups, nothing else.
const chipDir = path.join(env.NOVRA_DATA_DIR, 'plugins', 'probe', '1.0.0');
fs.mkdirSync(chipDir, { recursive: true });
fs.writeFileSync(path.join(chipDir, 'manifest.json'), JSON.stringify({
  schemaVersion: 1, id: 'probe', name: 'Probe', version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'ui.js' },
  capabilities: { grants: ['data:doc', 'bus:pub:t', 'backup', 'knowledge:read', 'schedule', 'files:library', 'media', 'substance'] },
}));
fs.writeFileSync(path.join(chipDir, 'ui.js'), 'export default { Detail: () => null };\n');

// The families the calls below cover: `api.<group>` and `api.caps.<group>`,
// plus the top-level operations under "api" and "caps".
const COVERED = [
  'api', 'api.settings', 'api.runtime', 'api.cloudRt', 'api.cloud', 'api.appUpdatePublish', 'api.serverDeploy', 'api.net',
  'api.agentMcp', 'api.device', 'api.localData', 'api.dialogs', 'api.opener', 'api.modules', 'api.plugins', 'api.caps',
  'caps', 'caps.data', 'caps.knowledge', 'caps.opener', 'caps.localfs', 'caps.substance', 'caps.media', 'caps.tools',
  'caps.secrets', 'caps.http', 'caps.bookstack', 'caps.oauth', 'caps.bridge', 'caps.mcp', 'caps.schedule',
  'caps.webhooks', 'caps.backup', 'caps.files', 'caps.bus', 'caps.notify', 'caps.window',
];

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 820 } })).newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.waitForFunction(() => globalThis.NovraSDK !== undefined && globalThis.NovraSDK.hasEngine(), null, { timeout: 20000 });

  const families = await page.evaluate(() => {
    const { api } = globalThis.NovraSDK;
    const groups = (prefix, object) => Object.entries(object)
      .filter(([name, v]) => v !== null && typeof v === 'object' && name !== 'llm')
      .map(([name]) => `${prefix}.${name}`);
    return [...groups('api', api), ...groups('api.caps', api.caps).map((g) => g.replace('api.caps.', 'caps.'))];
  });

  const answers = await page.evaluate(async () => {
    const { api, caps } = globalThis.NovraSDK;
    const settle = (p) => Promise.resolve().then(() => p).then(
      (ok) => ({ ok: ok === undefined ? null : ok }),
      (e) => ({ error: { code: e?.code ?? null, message: String(e?.message ?? e) } }));
    const calls = {
      'api version': () => api.version(),
      'api snapshot': () => api.snapshot(),
      'api hubOpenSurface': () => api.hubOpenSurface({ surface: 'home' }),
      'api.settings get': () => api.settings.get(),
      'api.runtime hostConfig': () => api.runtime.hostConfig(),
      'api.cloudRt leave': () => api.cloudRt.leave({ room: 'contract-room' }),
      'api.cloud session': () => api.cloud.session(),
      'api.appUpdatePublish readBuild': () => api.appUpdatePublish.readBuild({ target: 'linux-x86_64' }),
      'api.serverDeploy targets': () => api.serverDeploy.targets(),
      'api.net status': () => api.net.status(),
      'api.agentMcp status': () => api.agentMcp.status(),
      'api.device profile': () => api.device.profile(),
      'api.dialogs extractText': () => api.dialogs.extractText({ path: '/nonexistent/contract.pdf' }),
      'api.opener dataFolder': () => api.opener.dataFolder(),
      'api.modules state': () => api.modules.state(),
      'api.plugins listInstalled': () => api.plugins.listInstalled(),
      'api.caps version': () => api.caps.version({ ns: 'bus' }),
      'caps version files': () => caps.version('files'),
      'caps version knowledge': () => caps.version('knowledge'),
      'caps listRoots': () => caps.listRoots('probe'),
      'caps.data put': () => caps.data.put('probe', { collection: 'notes', id: 'a', body: { n: 1 } }),
      'caps.data get': () => caps.data.get('probe', { collection: 'notes', id: 'a' }),
      'caps.knowledge folders': () => caps.knowledge.folders('probe'),
      'caps.opener reveal': () => caps.opener.reveal('probe', { path: '/nonexistent/contract' }),
      'caps.localfs installArchive': () => caps.localfs.installArchive('probe', { subdir: 'packs', format: 'targz', dataB64: '', overwrite: false }),
      'caps.substance available': () => caps.substance.available('probe'),
      'caps.media status': () => caps.media.status('probe'),
      'caps.tools catalog': () => caps.tools.catalog('probe'),
      'caps.secrets list': () => caps.secrets.list('probe'),
      'caps.http fetch': () => caps.http.fetch('probe', { req: { url: 'http://127.0.0.1:9/' } }),
      'caps.bookstack request': () => caps.bookstack.request('probe', { req: { method: 'GET', path: '/api/books' } }),
      'caps.oauth status': () => caps.oauth.status('probe', { provider: 'microsoft' }),
      'caps.bridge close': () => caps.bridge.close('probe', { sessionId: 'none' }),
      'caps.mcp listTools': () => caps.mcp.listTools('probe', { serverId: 'none' }),
      'caps.schedule list': () => caps.schedule.list('probe'),
      'caps.webhooks list': () => caps.webhooks.list('probe'),
      'caps.backup export': () => caps.backup.export('probe'),
      'caps.files status': () => caps.files.status('probe'),
      'caps.bus publish': () => caps.bus.publish('probe', { topic: 't', payload: { hello: 1 } }),
      'caps.notify send': () => caps.notify.send('probe', { title: 'Contract', actionSurface: 'board' }),
      'caps.window open': () => caps.window.open('probe', { surface: 'board', title: 'Board' }),
    };
    const out = {};
    for (const [name, run] of Object.entries(calls)) out[name] = await settle(run());
    // Last: the wipe of the user's content leaves the program running.
    out['api.localData signOutWipe'] = await settle(api.localData.signOutWipe());
    return out;
  });
  fs.writeFileSync(path.join(artifacts, 'command-contract-answers.json'), JSON.stringify(answers, null, 2));

  await check('every family of the client and the SDK is called here', () => {
    const called = new Set(Object.keys(answers).map((k) => k.split(' ')[0]));
    for (const f of COVERED) assert.ok(called.has(f), `no call of ${f}`);
    const missing = families.filter((f) => !COVERED.includes(f));
    assert.deepEqual(missing, [], 'families without a call in this test');
  });

  await check('no call is refused for its arguments', () => {
    const refused = Object.entries(answers).filter(([, a]) => a.error && /invalid args|not found/.test(a.error.message));
    assert.deepEqual(refused, []);
  });

  await check('NovraSDK.caps.version answers from the program', () => {
    assert.deepEqual(answers['caps version files'], { ok: 4 });
    assert.deepEqual(answers['caps version knowledge'], { ok: 3 });
    assert.deepEqual(answers['api.caps version'], { ok: 1 });
  });

  await check('granted capability calls reach the engine, others meet the gate', () => {
    assert.deepEqual(answers['caps.data put'], { ok: null });
    assert.deepEqual(answers['caps.data get'], { ok: { n: 1 } });
    assert.deepEqual(answers['caps.bus publish'], { ok: null });
    assert.ok(typeof answers['caps.backup export'].ok?.blobId === 'string', JSON.stringify(answers['caps.backup export']));
    for (const name of ['caps.knowledge folders', 'caps.schedule list', 'caps.files status', 'caps.media status', 'caps.substance available']) {
      assert.ok('ok' in answers[name], `${name}: ${JSON.stringify(answers[name])}`);
    }
    for (const name of ['caps.secrets list', 'caps.http fetch', 'caps.oauth status', 'caps.webhooks list', 'caps.localfs installArchive']) {
      assert.equal(answers[name].error?.code, 'permissionDenied', `${name}: ${JSON.stringify(answers[name])}`);
    }
    // The request reaches the program as the command's `req`: the refusal
    // names the notify scope it read from it.
    assert.match(answers['caps.notify send'].error?.message ?? '', /did not declare notify:/);
  });

  await check('host commands answer with their values', () => {
    assert.deepEqual(answers['api version'], { ok: '0.28.0' });
    assert.equal(answers['api snapshot'].ok.apiVersion, '0.28.0');
    assert.deepEqual(answers['api.settings get'], { ok: { launchAtLogin: false } });
    assert.equal(answers['api.runtime hostConfig'].ok.appConfig.engineEventName, 'engine-event');
    assert.equal(answers['api.opener dataFolder'].ok, fs.realpathSync(env.NOVRA_DATA_DIR));
    assert.deepEqual(answers['api.plugins listInstalled'].ok.map((c) => c.id), ['probe']);
    assert.ok(Array.isArray(answers['api.serverDeploy targets'].ok), JSON.stringify(answers['api.serverDeploy targets']));
    assert.ok(answers['api.localData signOutWipe'].ok !== undefined, JSON.stringify(answers['api.localData signOutWipe']));
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
