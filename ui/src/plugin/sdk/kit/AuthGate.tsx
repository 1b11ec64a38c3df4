// Sign-in gates: what a chip shows only to a signed-in person, and the
// sign-in to the company file server for chips that keep their data there.
import { useState, useSyncExternalStore, type ReactNode } from 'react';
import * as Aria from 'react-aria-components';
import { cloudSession } from '../../../session/cloud_session';
import { readTeamSession, teamSession } from '../../../session/team_server';
import { fileServer } from '../../../server/file_server';
import { currentUser } from '../../../server/identity';
import { currentMode } from '../../../server/mode';
import { openCore } from '../../../shell/open_core';
import { storageStatus, type StorageStatus } from '../storage_status';

// Where the gates read the sessions from: this page's own, or, in a chip's
// frame (which holds none), what its host page tells it. A frame draws no
// password form: what the chip's code can read, it could keep.
export interface GateSource {
  subscribe: (listener: () => void) => () => void;
  teamSignedIn: () => boolean;
  hasData: () => boolean;
  storage: (chipId: string) => StorageStatus;
  probe: () => void;
  openSettings: () => void;
  // Null where the person signs in to the file server elsewhere.
  connect: ((url: string, username: string, password: string) => Promise<void>) | null;
}

const pageSource: GateSource = {
  subscribe: (listener) => {
    const stops = [teamSession.subscribe(listener), cloudSession.state.subscribe(listener), fileServer.changes.subscribe(listener)];
    return () => stops.forEach((s) => s());
  },
  teamSignedIn: () => readTeamSession().signedIn,
  hasData: () => currentMode() !== 'none',
  storage: storageStatus,
  probe: () => void fileServer.probe(),
  openSettings: () => openCore('settings', 'account'),
  connect: (url, username, password) => fileServer.connect(url, username, password, currentUser()),
};
let source = pageSource;

export function setGateSource(given: GateSource): void {
  source = given;
}

const subscribeSessions = (listener: () => void) => source.subscribe(listener);

// "server": a team-server session; "data" (the default): any backend that
// keeps chip data, the team server or a cloud company.
export function AuthGate({ need = 'data', children, title = 'Sign in to use this' }: {
  need?: 'server' | 'data';
  children?: ReactNode;
  title?: string;
}) {
  const open = useSyncExternalStore(subscribeSessions,
    () => (need === 'server' ? source.teamSignedIn() : source.hasData()));
  if (open) return <>{children}</>;
  return (
    <div className="kit-gate" role="status">
      <p className="kit-empty-title">{title}</p>
      <p className="kit-muted">{need === 'server'
        ? 'This needs a sign-in to your company server.'
        : 'This needs a sign-in to your company server or to Novra Cloud with a company.'}</p>
      <Aria.Button className="btn" onPress={() => source.openSettings()}>Open Settings</Aria.Button>
    </div>
  );
}

export function StorageSignIn({ chipId, children }: { chipId: string; children?: ReactNode }) {
  const held = useSyncExternalStore(subscribeSessions, () => JSON.stringify(source.storage(chipId)));
  const status = JSON.parse(held) as StorageStatus;
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (status.state === 'connected' || status.state === 'none') return <>{children}</>;
  if (status.state === 'not-paired') {
    return (
      <div className="kit-gate" role="status">
        <p className="kit-empty-title">No company file server yet</p>
        <p className="kit-muted">{status.canSetUp
          ? 'Set up the company file server in this chip\u2019s admin settings.'
          : 'Ask an admin to set up the company file server.'}</p>
      </div>
    );
  }
  if (status.state === 'unreachable') {
    return (
      <div className="kit-gate" role="alert">
        <p className="kit-empty-title">Can't reach the company file server</p>
        <p className="kit-muted">{status.url}</p>
        <Aria.Button className="btn" onPress={() => source.probe()}>Try again</Aria.Button>
      </div>
    );
  }
  const signIn = source.connect;
  if (!signIn) {
    return (
      <div className="kit-gate" role="status">
        <p className="kit-empty-title">Sign in to {status.companyName ?? 'the company'}'s file server</p>
        <p className="kit-muted">Sign in to the company file server in Settings to use this.</p>
        <Aria.Button className="btn" onPress={() => source.openSettings()}>Open Settings</Aria.Button>
      </div>
    );
  }
  const connect = async () => {
    setBusy(true);
    setError(null);
    try {
      await signIn(status.url ?? '', username, password);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="kit-gate kit-storage-sign-in" aria-label="Company file server sign-in" onSubmit={(e) => {
      e.preventDefault();
      void connect();
    }}>
      <p className="kit-empty-title">Sign in to {status.companyName ?? 'the company'}'s file server</p>
      <p className="kit-muted">{status.url}</p>
      <Aria.TextField className="field" value={username} onChange={setUsername} isRequired>
        <Aria.Label>User name</Aria.Label>
        <Aria.Input autoComplete="username" />
      </Aria.TextField>
      <Aria.TextField className="field" type="password" value={password} onChange={setPassword} isRequired>
        <Aria.Label>Password</Aria.Label>
        <Aria.Input autoComplete="current-password" />
      </Aria.TextField>
      {error && <p className="kit-error" role="alert">{error}</p>}
      <Aria.Button className="btn primary" type="submit" isDisabled={busy || username.trim() === '' || password === ''}>
        {busy ? 'Signing in…' : 'Sign in'}
      </Aria.Button>
    </form>
  );
}
