// The page's cloud client against the fake cloud backend (the C++ program
// novra-fake-backends): the fake bridge answers the program's cloud
// commands by speaking to the fake over HTTP the way the program does, so
// the page's real client code meets the backend's own rules and its errors
// in the program's text form ("pg:<state>: <message>").
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { installBridge, type FakeBridge } from '../fake_bridge';

const DEFAULT_PROGRAM = path.join(import.meta.dirname, '../../../build/tests/page_e2e/novra-fake-backends');

export const fakeBackendsProgram = (): string => process.env.NOVRA_FAKE_BACKENDS ?? DEFAULT_PROGRAM;

// Whether the fake can run here. Under CI its absence is a failure, not a skip.
export function fakeCloudAvailable(): boolean {
  const there = fs.existsSync(fakeBackendsProgram());
  if (!there && process.env.CI === 'true') throw new Error(`the fake backends program is missing: ${fakeBackendsProgram()}`);
  if (!there) console.warn(`skipped: build novra-fake-backends first (${fakeBackendsProgram()} is missing)`);
  return there;
}

interface Reply { status: number; text: string }

function request(url: string, method: string, headers: Record<string, string>, body?: Uint8Array | string): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export interface FakeCloudLink {
  base: string;
  ask: (command: string) => Promise<string>;
  signIn: (email: string) => Promise<string>;  // an access token
  rpcBodies: (name: string) => Promise<unknown[]>;
  stop: () => void;
}

export async function startFakeCloud(): Promise<FakeCloudLink> {
  const child = spawn(fakeBackendsProgram(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting: ((line: string) => void)[] = [];
  lines.on('line', (l) => waiting.shift()?.(l));
  const next = () => new Promise<string>((r) => waiting.push(r));
  const ask = (command: string) => {
    const answer = next();
    child.stdin.write(`${command}\n`);
    return answer;
  };
  const first = JSON.parse(await next()) as { cloud: string; publishableKey: string };
  const key = first.publishableKey;
  const json = { 'content-type': 'application/json', apikey: key };
  const signIn = async (email: string) => {
    const sent = await request(`${first.cloud}/auth/v1/otp`, 'POST', json, JSON.stringify({ email, create_user: true }));
    if (sent.status !== 200) throw new Error(`otp: ${sent.status} ${sent.text}`);
    const token = await ask(`code ${email}`);
    const verified = await request(`${first.cloud}/auth/v1/verify`, 'POST', json, JSON.stringify({ type: 'email', email, token }));
    if (verified.status !== 200) throw new Error(`verify: ${verified.status} ${verified.text}`);
    return (JSON.parse(verified.text) as { access_token: string }).access_token;
  };
  const rpcBodies = async (name: string) =>
    (JSON.parse(await ask(`cloudrpcbodies ${name}`)) as string[]).map((b) => JSON.parse(b) as unknown);
  return { base: first.cloud, ask, signIn, rpcBodies, stop: () => child.stdin.end() };
}

// The cloud user an access token was issued to.
export function userOf(token: string): string {
  return (JSON.parse(Buffer.from(token.split('.')[1]!, 'base64url').toString('utf8')) as { sub: string }).sub;
}

// What the program's cloud_rpc makes of a failed database call.
function pgFailure(reply: Reply): { code: string; message: string; retryable: boolean } {
  let doc: { code?: unknown; message?: unknown } | null = null;
  try {
    doc = JSON.parse(reply.text) as { code?: unknown; message?: unknown };
  } catch {
    doc = null;
  }
  const state = typeof doc?.code === 'string' && doc.code !== '' ? doc.code : `http_${reply.status}`;
  const message = typeof doc?.message === 'string' ? doc.message : `HTTP ${reply.status}`;
  const code = state === '42501' ? 'permissionDenied' : reply.status >= 500 ? 'internal' : 'invalidArgument';
  return { code, message: `pg:${state}: ${message}`, retryable: reply.status >= 500 || reply.status === 429 };
}

export interface LinkedBridge {
  bridge: FakeBridge;
  sweeps: { orgId: string; paths: string[] }[];
}

// A fake bridge whose cloud commands reach the fake cloud as the user of
// `token`.
export function bridgeTo(link: FakeCloudLink, token: string, key = 'sb_publishable_fake_key_for_tests_000001'): LinkedBridge {
  const bridge = installBridge();
  const sweeps: { orgId: string; paths: string[] }[] = [];
  const auth = { 'content-type': 'application/json', apikey: key, authorization: `Bearer ${token}` };
  bridge.on('cloud_rpc', async (args) => {
    const { name, args: body } = args as { name: string; args?: unknown };
    const reply = await request(`${link.base}/rest/v1/rpc/${name}`, 'POST', auth, JSON.stringify(body ?? {}));
    if (reply.status >= 200 && reply.status < 300) return reply.text === '' ? null : JSON.parse(reply.text) as unknown;
    throw pgFailure(reply);
  });
  bridge.on('cloud_asset_url', (args) => `${link.base}/storage/v1/object/sign/org-assets/${(args as { path: string }).path}?token=t`);
  bridge.on('cloud_flow_file_sweep', (args) => {
    sweeps.push(args as { orgId: string; paths: string[] });
    return { deleted: (args as { paths: string[] }).paths.length };
  });
  // A small upload stores the bytes under the company, by their digest.
  bridge.on('cloud_upload_small', async (args, headers) => {
    const bytes = args as Uint8Array;
    const sha256 = createHash('sha256').update(bytes).digest('hex');
    const org = headers?.['x-novra-org'];
    const objectPath = headers?.['x-novra-bucket'] === 'plugin-files'
      ? `${org}/${headers['x-novra-plugin']}/${userOf(token)}/${sha256}` : `${org}/${sha256}`;
    const reply = await request(`${link.base}/storage/v1/object/${headers?.['x-novra-bucket']}/${objectPath}`, 'POST',
      { ...auth, 'content-type': 'application/octet-stream', 'x-upsert': 'true' }, bytes);
    if (reply.status >= 300) throw { code: 'invalidArgument', message: `storage:${reply.status}: ${reply.text}` };
    return { sha256, size: bytes.byteLength, path: objectPath };
  });
  return { bridge, sweeps };
}

export const ORG = '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11';

export interface FakeCompanyContext {
  link: FakeCloudLink;
  tokens: Record<'ana' | 'ben', string>;
  linked: LinkedBridge;
  // Calls from now on are made as that person.
  as: (who: 'ana' | 'ben') => LinkedBridge;
}

// The company ORG with ana (an administrator) and ben (a member), signed in
// to the fake cloud; the page's cloud session shows that company active.
export async function startFakeCompany(): Promise<FakeCompanyContext> {
  const link = await startFakeCloud();
  if (await link.ask(`cloudcompany ${ORG}`) !== 'ok') throw new Error('the fake company did not start');
  const tokens = { ana: await link.signIn('ana@acme.test'), ben: await link.signIn('ben@acme.test') };
  for (const [email, handle, role] of [['ana@acme.test', 'ana', 'admin'], ['ben@acme.test', 'ben', 'member']]) {
    const answer = await link.ask(`cloudmember ${email} ${handle} ${role}`);
    if (answer !== 'ok') throw new Error(answer);
  }
  const context: FakeCompanyContext = {
    link, tokens, linked: bridgeTo(link, tokens.ana),
    as: (who) => (context.linked = bridgeTo(link, tokens[who])),
  };
  return context;
}

// Registers the hooks of a test file that works in the fake company: it
// starts with the file, each test begins as ana with the company active, and
// it stops with the file. The context is ready inside the tests.
export function inFakeCompany(available: boolean): { get: () => FakeCompanyContext } {
  let context: FakeCompanyContext | undefined;
  beforeAll(async () => {
    if (available) context = await startFakeCompany();
  }, 30000);
  afterAll(() => {
    context?.link.stop();
    cloudSession.state.set({ ...SIGNED_OUT });
  });
  beforeEach(() => {
    cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: ORG, companies: [{ org_id: ORG }] });
    context?.as('ana');
  });
  return { get: () => context! };
}
