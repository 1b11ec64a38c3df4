// The cards of Settings › AI assistants and › Connections.
import { removeChipStorage } from '../plugin/chip_storage';
import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { Button, Checkbox, Switch } from 'react-aria-components';
import { api } from '../engine/api';
import { chipLabel, installedChips, reloadInstalledChips } from '../chips/installed_chips';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { netStatus } from '../session/net_status';
import { vpnProbeBlock } from '../session/vpn_probe';
import { pairing } from '../server/pairing';
import { setSideloaded, sideloadList, dropFromSideloadList as setSideloadListOnly } from '../plugin/catalog_sync';
import { teamSession } from '../session/team_server';
import { useObservable } from '../session/use_observable';
import { Icon } from '../ui/Icon';
import { codeHint, readPairingCode, readPairings, sessionsOf, TOOLS, type PairedSession, type PairingCode } from './pairing_view';
import { SettingCard, type Reading } from './SettingCard';
import { importedNote, readVpnView, vpnOfficeHint, vpnStateText, vpnSummaryRows } from './vpn_view';

function ConnectAiCard() {
  const cloud = useObservable(cloudSession.state);
  const [settings, setSettings] = useState<Reading<{ enabled: boolean; url: string | null }>>({ state: 'loading' });
  useEffect(() => {
    if (!cloud.activeOrgId) return;
    let live = true;
    api.cloud.rpc({ name: 'agent_settings', args: { p_org: cloud.activeOrgId } }).then((a) => {
      const r = (a ?? {}) as Record<string, unknown>;
      const url = typeof r.connector_url === 'string' ? r.connector_url : typeof r.url === 'string' ? r.url : null;
      if (live) setSettings({ state: 'ready', value: { enabled: r.enabled === true, url } });
    }, (e: unknown) => live && setSettings({ state: 'failed', error: errorMessage(e) }));
    return () => {
      live = false;
    };
  }, [cloud.activeOrgId]);
  return (
    <SettingCard id="connectai">
      <p className="setting-help">Add the connector address to ChatGPT or Claude as a custom connector, then sign in with your account there.</p>
      {!cloud.activeOrgId ? <p className="muted">Sign in to your company to connect an assistant.</p>
        : settings.state === 'loading' ? <p className="muted">Checking…</p>
          : settings.state === 'failed' ? <p className="error">{settings.error}</p>
            : !settings.value.enabled ? <p className="muted">Your company has not allowed AI assistants yet. Ask an admin.</p>
              : settings.value.url && (
                <div className="setting-row"><code className="setting-code">{settings.value.url}</code>
                  <Button className="btn" onPress={() => void navigator.clipboard?.writeText(settings.value.url!)}>Copy</Button></div>
              )}
    </SettingCard>
  );
}

function AiAppsCard() {
  const cloud = useObservable(cloudSession.state);
  const [apps, setApps] = useState<Reading<{ client: string; name: string }[]>>({ state: 'loading' });
  const load = useCallback(() => {
    api.cloud.rpc({ name: 'agent_my_apps', args: {} }).then((a) => {
      const list = Array.isArray(a) ? a : [];
      setApps({ state: 'ready', value: list.map((x) => {
        const r = x as Record<string, unknown>;
        return { client: String(r.client_id ?? r.client ?? ''), name: String(r.name ?? r.client_name ?? r.client_id ?? 'Assistant') };
      }) });
    }, (e: unknown) => setApps({ state: 'failed', error: errorMessage(e) }));
  }, []);
  useEffect(() => {
    if (cloud.status === 'signedIn') load();
  }, [cloud.status, load]);
  return (
    <SettingCard id="aiapps">
      {cloud.status !== 'signedIn' ? <p className="muted">Sign in to see the assistants connected to your account.</p>
        : apps.state === 'loading' ? <p className="muted">Loading…</p>
          : apps.state === 'failed' ? <p className="error">{apps.error}</p>
            : apps.value.length === 0 ? <p className="muted">No assistants are connected to your account.</p>
              : (
                <ul className="setting-list">
                  {apps.value.map((a) => (
                    <li key={a.client} className="setting-row"><span className="setting-row-label">{a.name}</span>
                      <Button className="btn" onPress={() => {
                        api.cloud.rpc({ name: 'agent_my_app_revoke', args: { p_client: a.client } }).then(load,
                          (e: unknown) => setApps({ state: 'failed', error: errorMessage(e) }));
                      }}>Disconnect</Button></li>
                  ))}
                </ul>
              )}
    </SettingCard>
  );
}

function IntegrationsCard() {
  const team = useObservable(teamSession);
  const [sessions, setSessions] = useState<Reading<PairedSession[]>>({ state: 'loading' });
  const [codes, setCodes] = useState<Record<string, PairingCode>>({});
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    pairing.list().then((a) => setSessions({ state: 'ready', value: readPairings(a) }),
      (e: unknown) => setSessions({ state: 'failed', error: errorMessage(e) }));
  }, []);
  useEffect(() => {
    if (team.signedIn) load();
  }, [team.signedIn, team.user, load]);
  const fail = (e: unknown) => setError(errorMessage(e));
  const all = sessions.state === 'ready' ? sessions.value : [];
  return (
    <SettingCard id="integrations">
      <p className="setting-help">Pair Unreal, Painter and Maya with your account so that they can send and fetch assets.</p>
      {!team.signedIn ? <p className="muted">Sign in to your company’s team server to pair tools.</p>
        : sessions.state === 'loading' ? <p className="muted">Loading…</p>
          : sessions.state === 'failed' ? <p className="error">{sessions.error}</p>
            : (
              <ul className="setting-list" id="tool-pairings">
                {TOOLS.map((t) => {
                  const mine = sessionsOf(all, t.id);
                  const code = codes[t.id];
                  return (
                    <li key={t.id} className="setting-block" data-tool={t.id}>
                      <div className="setting-row">
                        <span className="setting-row-label">{t.label}</span>
                        <span className="muted small">{mine.length ? `Paired on ${mine.length} ${mine.length === 1 ? 'device' : 'devices'}` : 'Not paired'}</span>
                        <Button className="btn" onPress={() => {
                          setError(null);
                          pairing.start(t.id).then((a) => {
                            const c = readPairingCode(a);
                            if (c) setCodes((old) => ({ ...old, [t.id]: c }));
                            load();
                          }, fail);
                        }}>{mine.length ? 'Pair another' : 'Pair'}</Button>
                        {mine.length > 0 && (
                          <Button className="btn" onPress={() => {
                            setError(null);
                            pairing.unpair(t.id).then(load, fail);
                          }}>Unpair</Button>
                        )}
                      </div>
                      {code && <p className="setting-code-line">{codeHint(t.id, code)}</p>}
                      {mine.length > 0 && (
                        <ul className="setting-sublist">
                          {mine.map((m) => (
                            <li key={m.sessionId} className="setting-row">
                              <span className="small">{m.label}</span>
                              <Button className="btn link" aria-label={`Revoke ${m.label}`} onPress={() => {
                                setError(null);
                                pairing.revoke(m.sessionId).then(load, fail);
                              }}>Revoke</Button>
                            </li>
                          ))}
                        </ul>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

interface McpStatus {
  enabled: boolean;
  listening: boolean;
  port?: number;
  signedIn: boolean;
  discoveryFile?: string;
}

export function mcpStateText(s: McpStatus): string {
  if (!s.enabled) return 'Off';
  if (s.listening && s.port) return `Listening on 127.0.0.1:${s.port}`;
  if (!s.signedIn) return 'On — waiting for sign-in';
  return 'On — starting…';
}

function AgentAccessCard() {
  const [status, setStatus] = useState<Reading<McpStatus>>({ state: 'loading' });
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const read = useCallback(() => {
    api.agentMcp.status().then((s) => setStatus({ state: 'ready', value: s as McpStatus }),
      (e: unknown) => setStatus({ state: 'failed', error: errorMessage(e) }));
  }, []);
  useEffect(() => {
    read();
    const every = setInterval(() => {
      if (document.visibilityState === 'visible') read();
    }, 30_000);
    window.addEventListener('focus', read);
    const pending = timers.current;
    return () => {
      clearInterval(every);
      window.removeEventListener('focus', read);
      for (const t of pending) clearTimeout(t);
    };
  }, [read]);
  const s = status.state === 'ready' ? status.value : null;
  return (
    <SettingCard id="agentaccess">
      <p className="setting-help">Let an AI agent on this computer, such as Claude Code, work in the app as you.</p>
      {status.state === 'loading' ? <p className="muted">Checking…</p>
        : status.state === 'failed' ? <p className="error">{status.error}</p>
          : s && (
            <>
              <div className="setting-row">
                <span className="setting-state" id="agent-access-state">{mcpStateText(s)}</span>
                <Button className="btn" onPress={() => {
                  setError(null);
                  api.agentMcp.setEnabled({ enabled: !s.enabled }).then(() => {
                    read();
                    timers.current.push(setTimeout(read, 900), setTimeout(read, 2500));
                  }, (e: unknown) => setError(errorMessage(e)));
                }}>{s.enabled ? 'Turn off' : 'Turn on'}</Button>
                {s.listening && (
                  <Button className="btn" onPress={() => {
                    api.agentMcp.connectionJson().then((text) => navigator.clipboard?.writeText(typeof text === 'string' ? text : JSON.stringify(text, null, 2)))
                      .then(() => {
                        setCopied(true);
                        timers.current.push(setTimeout(() => setCopied(false), 2000));
                      }, (e: unknown) => setError(errorMessage(e)));
                  }}>{copied ? 'Copied ✓' : 'Copy .mcp.json'}</Button>
                )}
              </div>
              {s.discoveryFile && <p className="muted small">Connection file: <code>{s.discoveryFile}</code></p>}
              {!s.signedIn && <p className="muted small">Nobody is signed in: the agent starts working once you sign in.</p>}
            </>
          )}
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

function VpnCard() {
  const raw = useObservable(netStatus);
  const probeBlock = useObservable(vpnProbeBlock);
  const v = readVpnView(raw);
  const [deleteFile, setDeleteFile] = useState(true);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const fail = (e: unknown) => setError(errorMessage(e));
  const reread = () => api.net.status().then((s) => netStatus.set(s));
  const importConf = () => {
    setError(null);
    setNote(null);
    api.net.importConf({ deleteFile }).then((a) => {
      // A closed file picker answers nothing.
      if (a === null || a === undefined) return undefined;
      setNote(importedNote(a));
      return reread();
    }).catch(fail);
  };
  return (
    <SettingCard id="studiovpn">
      {v.restart ? (
        <div className="setting-row"><span id="vpn-restart">Restart the app to finish {v.restart} the company VPN</span>
          <Button className="btn primary" onPress={() => api.net.restart().catch(fail)}>Restart now</Button></div>
      ) : !v.configured ? (
        <>
          <p className="setting-help">Your admin gives you a VPN file that lets this computer reach the company server from anywhere.</p>
          <Checkbox className="checkbox" isSelected={deleteFile} onChange={setDeleteFile}>
            <span className="checkbox-box"><Icon name="check" /></span>
            Delete the file after importing (its key is stored safely in the keyring)
          </Checkbox>
          <div className="actions"><Button className="btn" onPress={importConf}>Import VPN config…</Button></div>
        </>
      ) : (
        <>
          <div className="setting-row"><span className="setting-state" id="vpn-state">{vpnStateText(v)}</span>
            <Button className="btn" onPress={() => {
              setError(null);
              api.net.setEnabled({ enabled: !v.enabled }).then((s) => netStatus.set(s), fail);
            }}>{v.enabled ? 'Turn off' : 'Turn on'}</Button></div>
          {v.enabled && probeBlock && <p className="error" id="vpn-probe-block">{probeBlock}</p>}
          {v.enabled && v.lastError && <p className="error">{v.lastError}</p>}
          {vpnOfficeHint(v) && <p className="muted small">In the office? Turn Company VPN off — you don't need it there.</p>}
          <dl className="facts" id="vpn-summary">
            {vpnSummaryRows(v).map(([label, value]) => <Fragment key={label}><dt>{label}</dt><dd>{value}</dd></Fragment>)}
          </dl>
          <div className="actions">
            <Button className="btn" onPress={importConf}>Replace config…</Button>
            <Button className="btn" onPress={() => {
              if (window.confirm("Remove this device's company VPN config? You'll need the file from your admin to set it up again.")) {
                setError(null);
                api.net.removeConf().then((s) => netStatus.set(s), fail);
              }
            }}>Remove</Button>
          </div>
        </>
      )}
      {note && <p className="muted small" id="vpn-note">{note}</p>}
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

function LocalChipsCard() {
  const chips = useObservable(installedChips);
  const [switchedOn, setSwitchedOn] = useState(() => sideloadList());
  const [error, setError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const local = chips.entries.filter((c) => (c as { sideload?: unknown }).sideload === true);
  const flip = (id: string, on: boolean) => {
    const done = setSideloaded(id, on);
    setSwitchedOn(sideloadList());
    return done;
  };
  return (
    <SettingCard id="localchips">
      <p className="setting-help">Install a chip from a “.chip” file on this computer only.</p>
      <input ref={picker} type="file" accept=".chip" hidden aria-label="Chip file" onChange={(e) => {
        const file = e.currentTarget.files?.[0];
        e.currentTarget.value = '';
        if (!file) return;
        setError(null);
        file.arrayBuffer().then((buffer) => api.plugins.sideload(new Uint8Array(buffer)))
          .then((info) => {
            // A chip added from a file is switched on at once.
            const id = (info as { id?: unknown } | null)?.id;
            if (typeof id === 'string') void flip(id, true);
            return reloadInstalledChips();
          }, (err: unknown) => setError(`Couldn’t add that chip: ${errorMessage(err)}`));
      }} />
      <div className="actions"><Button className="btn" onPress={() => picker.current?.click()}>Add a local chip…</Button></div>
      {local.length > 0 && (
        <ul className="setting-list" id="local-chips">
          {local.map((c) => (
            <li key={c.id} className="setting-row" data-chip={c.id}>
              <span className="setting-row-label">{chipLabel(c)} <span className="muted small">{String((c as { version?: unknown }).version ?? '')}</span></span>
              <span className="muted small">{c.status === 'ok' ? 'Local only — on this machine.' : String(c.reason ?? c.status)}</span>
              {c.status === 'ok' && (
                <Switch className="switch" isSelected={switchedOn.includes(c.id)} onChange={(on) => void flip(c.id, on)}
                  aria-label={`Use ${chipLabel(c)}`}>
                  <span className="switch-track"><span className="switch-thumb" /></span>
                </Switch>
              )}
              <Button className="btn" onPress={() => {
                if (!window.confirm(`Remove ${chipLabel(c)} from this computer?`)) return;
                setError(null);
                // The id leaves the switched-on list first, without activating anything.
                setSideloadListOnly(c.id);
                setSwitchedOn(sideloadList());
                api.plugins.removeSideloaded({ id: c.id }).then(() => {
                  removeChipStorage(c.id);
                  return reloadInstalledChips();
                }, (err: unknown) => setError(errorMessage(err)));
              }}>Remove</Button>
            </li>
          ))}
        </ul>
      )}
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

export const CONNECTION_CARDS = {
  connectai: ConnectAiCard, aiapps: AiAppsCard, integrations: IntegrationsCard, agentaccess: AgentAccessCard,
  studiovpn: VpnCard, localchips: LocalChipsCard,
};
