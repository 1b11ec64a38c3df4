// The chip host SDK: the one object a chip's UI module finds on the page's
// global, NovraSDK. Chips ship no UI library of their own; they take this
// page's React, its DOM renderer and element runtime, the component kit, the
// engine API, the team-server client, the person's identity and the
// capability operations from here.
import * as react from 'react';
import * as reactDom from 'react-dom';
import * as reactDomClient from 'react-dom/client';
import * as reactJsxRuntime from 'react/jsx-runtime';
import { api } from '../../engine/api';
import { EngineApiError } from '../../engine/errors';
import { onEngineEvent } from '../../engine/events';
import { hasEngine } from '../../engine/ipc';
import { ENGINE_API_VERSION, protocolSatisfied } from '../../engine/protocol';
import { cloudSession } from '../../session/cloud_session';
import { readTeamSession, serverUrl, teamSession } from '../../session/team_server';
import { currentRole, currentUser, roleChanges, roleRecord } from '../../server/identity';
import { backendKey, currentMode } from '../../server/mode';
import { buildCaps, pageCapsEnv, type CapsEnv } from './caps';
import { kit } from './kit';
import { provideSdkPorts, type SdkPorts } from './ports';
import { sessionStore } from './session_store';

type Listener = () => void;

// Calls `listener` each time `test` turns true on a change of `source`.
function onRise(subscribe: (l: Listener) => () => void, test: () => boolean, listener: Listener): () => void {
  let was = test();
  return subscribe(() => {
    const now = test();
    if (now && !was) listener();
    was = now;
  });
}

const isLoggedIn = () => readTeamSession().signedIn;
const hasDataServer = () => currentMode() !== 'none';

export function buildSdk(capsEnv: CapsEnv = pageCapsEnv) {
  return {
    react, reactDom, reactDomClient, reactJsxRuntime,
    // The name built-in chips read the element runtime by.
    jsxRuntime: reactJsxRuntime,
    api,
    hasEngine,
    onEngineEvent,
    EngineApiError,
    server: capsEnv.server,
    isLoggedIn,
    hasDataServer,
    onDataServer: (listener: Listener) => {
      const stopLogin = onRise(teamSession.subscribe, isLoggedIn, listener);
      const stopCloud = onRise(cloudSession.state.subscribe, hasDataServer, listener);
      return () => {
        stopLogin();
        stopCloud();
      };
    },
    dataServerId: backendKey,
    protocolSatisfied: (required: string | null | undefined, available: string = ENGINE_API_VERSION) =>
      protocolSatisfied(required, available),
    currentRole,
    currentUser,
    onLogin: (listener: Listener) => onRise(teamSession.subscribe, isLoggedIn, listener),
    onLogout: (listener: Listener) => onRise(teamSession.subscribe, () => !isLoggedIn(), listener),
    onRoleChange: (listener: Listener) => roleChanges.subscribe(listener),
    isNovraAdmin: () => currentRole() === 'admin',
    currentFunctions: () => [...roleRecord().functions],
    hasFunction: (name: string) => roleRecord().functions.includes(name),
    teamLeadScope: () => {
      const r = roleRecord().teamLeadOf;
      return { teams: [...r.teams], subTeams: [...r.subTeams] };
    },
    isLeadership: () => roleRecord().isLeadership,
    serverUrl,
    ui: kit,
    caps: buildCaps(capsEnv),
    plugins: {
      call: (chipId: string, fn: string, payload?: unknown) =>
        api.plugins.call({ pluginId: chipId, func: fn, payload: payload === undefined ? null : payload }),
    },
    session: sessionStore,
  };
}

export type NovraSdk = ReturnType<typeof buildSdk>;

declare global {
  var NovraSDK: NovraSdk | undefined;
}

export type { SdkPorts } from './ports';

// Installed once, before the first chip module is imported; an object a
// chip developer placed there first (a mock host) is kept.
export function installNovraSdk(ports: SdkPorts, capsEnv: CapsEnv = pageCapsEnv): void {
  provideSdkPorts(ports);
  if (globalThis.NovraSDK === undefined) globalThis.NovraSDK = buildSdk(capsEnv);
}
