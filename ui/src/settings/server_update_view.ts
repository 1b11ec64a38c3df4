// What the Server Update card reads and shows: the deploy targets, the
// checks of a target's fields (the program makes the same ones when it
// saves), a host's status and the progress of a server change.

export interface DeployTarget {
  id: string;
  label: string;
  sshHost: string;
  sshPort: number;
  sshUser: string;
  serverUrl: string;
  projectDir: string;
}

export type TargetField = 'label' | 'sshHost' | 'sshPort' | 'sshUser' | 'serverUrl' | 'projectDir';

// The form's texts; the port stays text until it is checked.
export type TargetDraft = Record<TargetField, string> & { id: string };

export const blankDraft = (): TargetDraft =>
  ({ id: '', label: '', sshHost: '', sshPort: '22', sshUser: '', serverUrl: '', projectDir: '/srv/novra' });

export const draftOf = (t: DeployTarget): TargetDraft =>
  ({ id: t.id, label: t.label, sshHost: t.sshHost, sshPort: String(t.sshPort), sshUser: t.sshUser, serverUrl: t.serverUrl, projectDir: t.projectDir });

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function readTargets(answer: unknown): DeployTarget[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((x) => {
    if (x === null || typeof x !== 'object') return [];
    const r = x as Record<string, unknown>;
    if (typeof r.id !== 'string') return [];
    return [{
      id: r.id, label: text(r.label), sshHost: text(r.sshHost), sshPort: Number(r.sshPort) || 0, sshUser: text(r.sshUser),
      serverUrl: text(r.serverUrl), projectDir: text(r.projectDir),
    }];
  });
}

// The white space the program trims, Unicode's: a value made only of it is empty.
const SPACE = '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const TRIM = new RegExp(`^[${SPACE}]+|[${SPACE}]+$`, 'g');
const HAS_SPACE = new RegExp(`[${SPACE}]`);
const trim = (s: string) => s.replace(TRIM, '');
const dropTrailingSlashes = (s: string) => s.replace(/\/+$/, '');

function safeName(s: string, extra: string): boolean {
  if (s.length < 1 || s.length > 253 || s.startsWith('-')) return false;
  for (const ch of s) if (!/[A-Za-z0-9._-]/.test(ch) && !extra.includes(ch)) return false;
  return true;
}

function projectFolderOk(s: string): boolean {
  if (s === '' || s.length > 256 || !s.startsWith('/')) return false;
  if (!/^[A-Za-z0-9/_.-]+$/.test(s)) return false;
  return !s.split('/').includes('..');
}

export interface CheckedTarget {
  target: DeployTarget | null;
  errors: Partial<Record<TargetField, string>>;
}

// The cleaned target, or the message of every field that fails, in the
// program's words.
export function checkDraft(d: TargetDraft): CheckedTarget {
  const label = trim(d.label);
  const sshHost = trim(d.sshHost);
  const sshUser = trim(d.sshUser);
  const serverUrl = dropTrailingSlashes(trim(d.serverUrl));
  const projectDir = dropTrailingSlashes(trim(d.projectDir));
  const portText = trim(d.sshPort);
  const port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
  const errors: CheckedTarget['errors'] = {};
  if (label === '') errors.label = 'Give the server a name.';
  if (!safeName(sshHost, ':')) errors.sshHost = "The SSH host contains characters that aren't allowed";
  if (!safeName(sshUser, '')) errors.sshUser = "The SSH user contains characters that aren't allowed";
  if (!projectFolderOk(projectDir)) errors.projectDir = "The project folder contains characters that aren't allowed";
  if (!(port >= 1 && port <= 65535)) errors.sshPort = 'The SSH port must be 1-65535.';
  if (!(serverUrl.startsWith('http://') || serverUrl.startsWith('https://')) || HAS_SPACE.test(serverUrl))
    errors.serverUrl = 'The server address must start with http:// or https://';
  if (Object.keys(errors).length > 0) return { target: null, errors };
  return { target: { id: d.id, label, sshHost, sshPort: port, sshUser, serverUrl, projectDir }, errors };
}

// The field a refusal of the program names, so that it shows there too.
export function fieldOfMessage(message: string): TargetField | null {
  if (message.startsWith('Give the server a name')) return 'label';
  if (message.startsWith('The SSH host')) return 'sshHost';
  if (message.startsWith('The SSH user')) return 'sshUser';
  if (message.startsWith('The project folder')) return 'projectDir';
  if (message.startsWith('The SSH port')) return 'sshPort';
  if (message.startsWith('The server address')) return 'serverUrl';
  return null;
}

export interface HostKeyView {
  host: string;
  keyType: string;
  fingerprint: string;
  known: boolean;
}

export function readHostKey(answer: unknown): HostKeyView | null {
  if (answer === null || typeof answer !== 'object') return null;
  const r = answer as Record<string, unknown>;
  if (typeof r.fingerprint !== 'string') return null;
  return { host: text(r.host), keyType: text(r.keyType), fingerprint: r.fingerprint, known: r.known === true };
}

export interface HostStatus {
  compose: boolean;
  project: boolean;
  tag: string | null;
  prevTag: string | null;
  legacy: { name: string; image: string }[];
  runningImage: string | null;
  images: string[];
  backups: string[];
  liveTag: string | null;
}

const orNull = (v: unknown) => (typeof v === 'string' ? v : null);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function readStatus(answer: unknown): HostStatus {
  const r = (answer ?? {}) as Record<string, unknown>;
  const h = (r.host ?? {}) as Record<string, unknown>;
  const legacy = Array.isArray(h.legacy) ? h.legacy.flatMap((x) => {
    const c = (x ?? {}) as Record<string, unknown>;
    return typeof c.name === 'string' ? [{ name: c.name, image: text(c.image) }] : [];
  }) : [];
  return {
    compose: h.compose === true, project: h.project === true, tag: orNull(h.tag), prevTag: orNull(h.prevTag), legacy,
    runningImage: orNull(h.runningImage), images: texts(h.images), backups: texts(h.backups), liveTag: orNull(r.liveTag),
  };
}

export interface PickedImage {
  name: string;
  size: number;
  tag: string;
}

export function readPickedImage(answer: unknown): PickedImage | null {
  if (answer === null || typeof answer !== 'object') return null;
  const r = answer as Record<string, unknown>;
  if (typeof r.tag !== 'string') return null;
  return { name: text(r.name), size: Number(r.size) || 0, tag: r.tag };
}

export type ProgressStep = 'upload' | 'backup' | 'start' | 'health' | 'restore' | 'done' | 'failed';

export interface ProgressLine {
  targetId: string;
  step: ProgressStep;
  message: string;
  sent?: number;
  total?: number;
}

const STEPS: readonly string[] = ['upload', 'backup', 'start', 'health', 'restore', 'done', 'failed'];

export function readProgress(payload: unknown): ProgressLine | null {
  if (payload === null || typeof payload !== 'object') return null;
  const r = payload as Record<string, unknown>;
  if (typeof r.targetId !== 'string' || typeof r.step !== 'string' || !STEPS.includes(r.step)) return null;
  const line: ProgressLine = { targetId: r.targetId, step: r.step as ProgressStep, message: text(r.message) };
  if (typeof r.sent === 'number' && typeof r.total === 'number') {
    line.sent = r.sent;
    line.total = r.total;
  }
  return line;
}

// The lines of one change as the list shows them: the upload's many events
// fold into the latest one.
export function foldProgress(lines: readonly ProgressLine[], next: ProgressLine): ProgressLine[] {
  const last = lines[lines.length - 1];
  if (last && last.step === 'upload' && next.step === 'upload' && last.sent !== undefined && next.sent !== undefined)
    return [...lines.slice(0, -1), next];
  return [...lines, next];
}

export const STEP_LABELS: Record<ProgressStep, string> = {
  upload: 'Upload', backup: 'Backup', start: 'Start', health: 'Health check', restore: 'Restore', done: 'Done', failed: 'Failed',
};

export function percentOf(line: ProgressLine): number | null {
  if (line.sent === undefined || line.total === undefined) return null;
  return Math.floor((line.sent * 100) / Math.max(line.total, 1));
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${(bytes / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}
