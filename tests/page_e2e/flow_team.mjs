// What the Spaces browser tests share: the company offering the built flow
// chip, a member's team-server session with the flow API, the Space most
// tests start from, and the hub opened as that member.
import assert from 'node:assert/strict';

// The team server offers the packed chip; the program's catalog sync installs it.
export async function offerChip(ask, { manifest, packageFile, sha256 }) {
  assert.equal(await ask(`plugin ${manifest.id} ${manifest.version} ${packageFile}`), 'ok');
  const entry = { id: manifest.id, enabled: true, available: true, latestVersion: manifest.version, sha256 };
  assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: [entry] })}`), 'ok');
}

// A member's token and the flow API as that member: `send` answers the
// status and body of any call, `api` insists on success.
export async function flowSession(team, user, password) {
  const token = (await (await fetch(`${team}/v1/auth/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: user, password }),
  })).json()).token;
  const send = async (method, p, body) => {
    const r = await fetch(`${team}/v1/flow/${p}`, {
      method, headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` }, body: body && JSON.stringify(body),
    });
    const text = await r.text();
    return { status: r.status, body: text ? JSON.parse(text) : null, text };
  };
  const api = async (method, p, body) => {
    const r = await send(method, p, body);
    assert.ok(r.status >= 200 && r.status < 300, `${method} ${p}: ${r.status} ${r.text}`);
    return r.body;
  };
  return { token, send, api };
}

// A Space with a folder and a List of three tasks, as the team left them.
export async function dragonFilm(api, assignee) {
  const space = await api('POST', 'spaces', { name: 'Dragon Film' });
  const folder = await api('POST', `spaces/${space.id}/nodes`, { name: 'Production', kind: 'folder', parentId: null });
  const shots = await api('POST', `spaces/${space.id}/nodes`, { name: 'Shots', kind: 'list', parentId: folder.id });
  for (const [title, dueDate] of [['Rig the dragon', '2027-03-01'], ['Light the cave', '2027-02-12'], ['Comp the flight', '']]) {
    await api('POST', `lists/${shots.id}/tasks`, { title, dueDate, assignee });
  }
  return { space, folder, shots };
}

// The hub signed in to the program and to the team server as `user`, on its
// tools view; console and page errors are collected in `problems`.
export async function openHub(page, headless, team, token, user) {
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.evaluate((who) => {
    localStorage.setItem('novra.preview.allChips', '1');
    localStorage.setItem(`novra.onboarded.${who}`, '1');
  }, user);
  await page.goto(`${headless.url}?_clServer=${encodeURIComponent(team)}&_clToken=${token}&_clUser=${user}`);
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
  return problems;
}
