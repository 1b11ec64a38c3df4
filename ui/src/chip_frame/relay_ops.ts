// The SDK operations a chip frame asks its host page to make: they need the
// person's session (the team server's and the company file server's tokens,
// the cloud session, the realtime socket), which stays in the host page.
// Each name is the operation's place in the SDK; its number is the argument
// that names the chip, which must be the frame's own, or null when the
// operation acts for no chip. Nothing else is relayed.
export const RELAYED_OPS = {
  'server.pluginData.list': 0,
  'server.pluginData.get': 0,
  'server.pluginData.put': 0,
  'server.pluginData.delete': 0,
  'server.pluginData.revision': 0,
  'server.pluginMetrics.postFacts': 0,
  'server.pluginMetrics.adminMetrics': 0,
  'server.pluginDataAdmin.setAcl': 0,
  'server.pluginDataAdmin.adminStats': 0,
  'server.pluginFiles.upload': 0,
  'server.pluginFiles.download': 0,
  'server.pluginFiles.remove': 0,
  'server.pluginFiles.setAcl': 0,
  'server.pluginFiles.list': 0,
  'server.pluginFiles.versions': 0,
  'server.pluginFiles.restore': 0,
  'server.pluginFiles.setAclSpec': 0,
  'server.pluginFiles.getConfig': 0,
  'server.pluginFiles.setConfig': 0,
  'server.domain.call': 0,
  'server.papers.call': null,
  'server.flow.call': null,
  'server.flow.upload': null,
  'server.flow.download': null,
  'server.directory.list': null,
  'server.directory.teams': null,
  'server.workspaces.list': null,
  'server.workspaces.get': null,
  'server.workspaces.create': null,
  'server.workspaces.update': null,
  'server.workspaces.remove': null,
  'server.workspaces.tags': null,
  'server.workspaces.addTag': null,
  'server.workspaces.deleteTag': null,
  'server.workspaces.touchRecent': null,
  'server.refs.create': null,
  'server.refs.forDoc': null,
  'server.refs.remove': null,
  'server.refs.resolve': null,
  'server.vault.assets': null,
  'server.vault.review': null,
  'server.vault.addAnnotation': null,
  'server.vault.updateAnnotation': null,
  'server.vault.removeAnnotation': null,
  'server.vault.addComment': null,
  'server.vault.updateComment': null,
  'server.vault.removeComment': null,
  'server.vault.resolve': null,
  'server.vault.setFolderAcl': null,
  'server.vault.adopt': null,
  'server.vault.unfile': null,
  'server.vault.rights': null,
  'server.vault.features': null,
  'server.vault.deleteFolder': null,
  'server.vault.undeleteFolder': null,
  'server.vault.deleteLibraryItem': null,
  'server.vault.undeleteLibraryItem': null,
  'server.mfa.verify': null,
  'server.mfa.status': null,
  'notify.send': 0,
  'realtime.join': null,
  'realtime.leave': null,
  'realtime.send': null,
  'realtime.typing': null,
  'usage.count': 0,
  'storage.refresh': 0,
  'gate.openSettings': null,
  'company.letterhead': null,
  'company.openLetterheadSettings': null,
  'mfa.openSecurity': null,
  // The host's own prompt: it asks for the code, verifies it with the
  // session and answers only whether it was verified.
  'mfa.stepUp': null,
} as const satisfies Record<string, number | null>;

export type RelayedOp = keyof typeof RELAYED_OPS;

export function isRelayedOp(op: unknown): op is RelayedOp {
  return typeof op === 'string' && Object.hasOwn(RELAYED_OPS, op);
}

// Arguments cross the channel as structured clones; a listener becomes a
// number the host calls back on, an abort signal one it is told about.
export interface RelayCallback { __relayCallback: number }
export interface RelaySignal { __relaySignal: number }

// A failure as it crosses: enough to rebuild the team server's and the
// engine's error values on the other side.
export interface RelayFailure {
  name: string;
  message: string;
  status?: number;
  body?: unknown;
  code?: string;
  retryable?: boolean;
}

export function relayFailure(error: unknown): RelayFailure {
  if (error && typeof error === 'object') {
    const e = error as { name?: unknown; message?: unknown; status?: unknown; body?: unknown; code?: unknown; retryable?: unknown };
    const out: RelayFailure = { name: typeof e.name === 'string' ? e.name : 'Error', message: typeof e.message === 'string' ? e.message : String(error) };
    if (typeof e.status === 'number') out.status = e.status;
    if (e.body !== undefined) {
      try {
        out.body = structuredClone(e.body);
      } catch {
        // a body that cannot cross stays behind
      }
    }
    if (typeof e.code === 'string') out.code = e.code;
    if (typeof e.retryable === 'boolean') out.retryable = e.retryable;
    return out;
  }
  return { name: 'Error', message: String(error) };
}
