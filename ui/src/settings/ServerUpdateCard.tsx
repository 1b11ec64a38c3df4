// Settings › Studio Admin › Server Update: the servers this computer may
// update over SSH, Novra's SSH key, each host's key confirmed by its
// fingerprint before anything runs there, the host's status, and the
// changes (set up, update, switch back) with their progress.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button, Input, Label, Text, TextField } from 'react-aria-components';
import { api } from '../engine/api';
import { errorMessage, toEngineApiError } from '../engine/errors';
import { teamSession } from '../session/team_server';
import { useObservable } from '../session/use_observable';
import { SettingCard, type Reading } from './SettingCard';
import {
  blankDraft, checkDraft, draftOf, fieldOfMessage, foldProgress, percentOf, readHostKey, readPickedImage, readProgress,
  readStatus, readTargets, sizeText, STEP_LABELS, type DeployTarget, type HostKeyView, type HostStatus, type PickedImage,
  type ProgressLine, type TargetDraft, type TargetField,
} from './server_update_view';

const FIELDS: { key: TargetField; label: string; hint?: string; inputMode?: 'numeric' }[] = [
  { key: 'label', label: 'Name', hint: 'Studio server' },
  { key: 'sshHost', label: 'SSH host', hint: 'server.studio.lan' },
  { key: 'sshPort', label: 'SSH port', inputMode: 'numeric' },
  { key: 'sshUser', label: 'SSH user', hint: 'deploy' },
  { key: 'serverUrl', label: 'Server address', hint: 'https://server.studio.lan' },
  { key: 'projectDir', label: 'Project folder', hint: '/srv/novra' },
];

function KeySection() {
  const [key, setKey] = useState<Reading<string | null>>({ state: 'loading' });
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    api.serverDeploy.publicKey().then((a) => setKey({ state: 'ready', value: typeof a === 'string' ? a : null }),
      (e: unknown) => setKey({ state: 'failed', error: errorMessage(e) }));
  }, []);
  const create = () => {
    setBusy(true);
    api.serverDeploy.createKey().then((a) => setKey({ state: 'ready', value: typeof a === 'string' ? a : null }),
      (e: unknown) => setKey({ state: 'failed', error: errorMessage(e) })).finally(() => setBusy(false));
  };
  return (
    <div className="setting-block deploy-key" id="deploy-key">
      <h4 className="setting-subtitle">Connect</h4>
      {key.state === 'loading' ? <p className="muted">Reading Novra’s SSH key…</p>
        : key.state === 'failed' ? <p className="error" role="alert">{key.error}</p>
          : key.value === null ? (
            <div className="setting-row">
              <span className="setting-row-label muted">Novra reaches a server host with an SSH key of its own. Create it once, then add it to the host.</span>
              <Button className="btn primary" isDisabled={busy} onPress={create}>{busy ? 'Creating…' : 'Create SSH key'}</Button>
            </div>
          ) : (
            <>
              <p className="setting-help">Add this key to the SSH user’s <code>~/.ssh/authorized_keys</code> on each server host.</p>
              <div className="setting-row">
                <code className="setting-code deploy-public-key" aria-label="Novra’s public SSH key">{key.value}</code>
                <Button className="btn" onPress={() => {
                  void navigator.clipboard?.writeText(key.value ?? '').then(() => setCopied(true), () => setCopied(false));
                }}>{copied ? 'Copied' : 'Copy'}</Button>
              </div>
            </>
          )}
    </div>
  );
}

function TargetForm({ initial, onSaved, onCancel }: { initial: TargetDraft; onSaved: (list: DeployTarget[], id: string) => void; onCancel: () => void }) {
  const [draft, setDraft] = useState(initial);
  const [errors, setErrors] = useState<Partial<Record<TargetField, string>>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = () => {
    setFailure(null);
    const checked = checkDraft(draft);
    setErrors(checked.errors);
    if (!checked.target) return;
    setBusy(true);
    api.serverDeploy.saveTarget({ target: { ...checked.target } }).then((a) => {
      const list = readTargets(a);
      // A new target is the last of the list the program answers.
      onSaved(list, draft.id || (list[list.length - 1]?.id ?? ''));
    }, (e: unknown) => {
      const message = errorMessage(e);
      const field = fieldOfMessage(message);
      if (field) setErrors({ [field]: message });
      else setFailure(message);
    }).finally(() => setBusy(false));
  };
  return (
    <form className="deploy-form" aria-label={initial.id ? 'Edit server' : 'Add a server'}
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}>
      <div className="deploy-form-grid">
        {FIELDS.map((f) => (
          <TextField key={f.key} className={`field deploy-field-${f.key}`} value={draft[f.key]} inputMode={f.inputMode}
            isInvalid={errors[f.key] !== undefined} validationBehavior="aria"
            onChange={(v) => {
              setDraft((d) => ({ ...d, [f.key]: v }));
              setErrors((old) => Object.fromEntries(Object.entries(old).filter(([k]) => k !== f.key)));
            }}>
            <Label>{f.label}</Label>
            <Input placeholder={f.hint} />
            {errors[f.key] !== undefined && <Text slot="errorMessage" className="field-error">{errors[f.key]}</Text>}
          </TextField>
        ))}
      </div>
      {failure && <p className="error" role="alert">{failure}</p>}
      <div className="setting-row">
        <Button type="submit" className="btn primary" isDisabled={busy}>{busy ? 'Saving…' : initial.id ? 'Save changes' : 'Add server'}</Button>
        <Button className="btn" onPress={onCancel}>Cancel</Button>
      </div>
    </form>
  );
}

function HostKeyCheck({ target, onTrusted }: { target: DeployTarget; onTrusted: () => void }) {
  const [key, setKey] = useState<Reading<HostKeyView>>({ state: 'loading' });
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Asks the host for its key; the state says loading already when it is first asked.
  const fetchKey = useCallback(() => {
    api.serverDeploy.hostKey({ id: target.id }).then((a) => {
      const k = readHostKey(a);
      if (!k) return setKey({ state: 'failed', error: 'The host answered without a key.' });
      setKey({ state: 'ready', value: k });
      if (k.known) onTrusted();
    }, (e: unknown) => setKey({ state: 'failed', error: errorMessage(e) }));
  }, [target.id, onTrusted]);
  const load = useCallback(() => {
    setKey({ state: 'loading' });
    fetchKey();
  }, [fetchKey]);
  useEffect(fetchKey, [fetchKey]);
  const forget = () => {
    setBusy(true);
    setFailure(null);
    api.serverDeploy.forgetHost({ id: target.id }).then(load, (e: unknown) => setFailure(errorMessage(e))).finally(() => setBusy(false));
  };
  if (key.state === 'loading') return <p className="muted" role="status">Asking {target.sshHost} for its host key…</p>;
  if (key.state === 'failed') {
    const changed = key.error.includes('changed');
    return (
      <div className="setting-block deploy-hostkey" data-state="failed">
        <p className="error" role="alert">{key.error}</p>
        {failure && <p className="error">{failure}</p>}
        <div className="setting-row">
          <Button className="btn" onPress={load}>Check again</Button>
          {changed && <Button className="btn danger" isDisabled={busy} onPress={forget}>Forget host key</Button>}
        </div>
      </div>
    );
  }
  if (key.value.known) return null;
  return (
    <div className="setting-block deploy-hostkey" data-state="unconfirmed" role="group" aria-label="Confirm the host key">
      <p><strong>First connection to {key.value.host}.</strong> Nothing runs there until you confirm it is the right host.</p>
      <p className="setting-help">Compare this fingerprint with the one the host shows for its {key.value.keyType} key
        (on the host: <code>ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub</code>).</p>
      <code className="setting-code deploy-fingerprint" aria-label="Host key fingerprint">{key.value.fingerprint}</code>
      {failure && <p className="error" role="alert">{failure}</p>}
      <div className="setting-row">
        <Button className="btn primary" isDisabled={busy} onPress={() => {
          setBusy(true);
          setFailure(null);
          api.serverDeploy.trustHost({ id: target.id, fingerprint: key.value.fingerprint }).then(() => {
            setKey({ state: 'ready', value: { ...key.value, known: true } });
            onTrusted();
          }, (e: unknown) => setFailure(errorMessage(e))).finally(() => setBusy(false));
        }}>The fingerprint matches — trust this host</Button>
      </div>
    </div>
  );
}

function StatusView({ status, onAdopt, busy }: { status: HostStatus; onAdopt: (container: string) => void; busy: boolean }) {
  const rows: [string, string][] = [
    ['Docker Compose', status.compose ? 'Installed' : 'Not installed'],
    ['Managed project', status.project ? `Yes, set to ${status.tag ?? 'no tag'}` : 'Not set up yet'],
    ['Previous version', status.prevTag ?? 'None'],
    ['Running container', status.runningImage ?? 'Not running'],
    ['Server reports', status.liveTag ?? 'No answer'],
    ['Images on the host', status.images.length ? status.images.join(', ') : 'None'],
    ['Backups', status.backups.length ? `${status.backups.length} (newest ${status.backups[0]})` : 'None'],
  ];
  return (
    <div className="setting-block deploy-status">
      <dl className="deploy-facts" aria-label="Server status">
        {rows.map(([k, v]) => (
          <div key={k} className="deploy-fact"><dt>{k}</dt><dd>{v}</dd></div>
        ))}
      </dl>
      {!status.project && status.legacy.length > 0 && (
        <div className="setting-block">
          <h4 className="setting-subtitle">Containers Novra can take over</h4>
          <ul className="setting-list" aria-label="Containers to set up">
            {status.legacy.map((c) => (
              <li key={c.name} className="setting-row">
                <span className="setting-row-label">{c.name} <span className="muted small">{c.image}</span></span>
                <Button className="btn" isDisabled={busy} onPress={() => onAdopt(c.name)}>Set up</Button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {!status.project && status.legacy.length === 0 && (
        <p className="muted">No team server container runs on this host yet.</p>
      )}
    </div>
  );
}

function ProgressView({ lines, outcome }: { lines: ProgressLine[]; outcome: { ok: boolean; text: string } | null }) {
  if (lines.length === 0 && !outcome) return null;
  return (
    <div className="setting-block deploy-progress" aria-label="Progress" aria-live="polite">
      <ol className="deploy-steps">
        {lines.map((l, i) => {
          const pct = percentOf(l);
          return (
            <li key={i} className="deploy-step" data-step={l.step}>
              <span className="deploy-step-name">{STEP_LABELS[l.step]}</span>
              <span className="deploy-step-message">{l.message}{pct !== null && ` · ${pct}%`}</span>
              {pct !== null && <progress max={100} value={pct} aria-label={`Upload ${pct}%`} />}
            </li>
          );
        })}
      </ol>
      {/* A success the done step already names needs no second line. */}
      {outcome && !(outcome.ok && lines.some((l) => l.step === 'done')) && (
        <p className={outcome.ok ? 'deploy-outcome ok' : 'error deploy-outcome'} role={outcome.ok ? 'status' : 'alert'}>{outcome.text}</p>
      )}
    </div>
  );
}

function TargetPanel({ target }: { target: DeployTarget }) {
  const [trusted, setTrusted] = useState(false);
  const [status, setStatus] = useState<Reading<HostStatus> | null>(null);
  const [image, setImage] = useState<PickedImage | null>(null);
  const [imageError, setImageError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [lines, setLines] = useState<ProgressLine[]>([]);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const onTrusted = useCallback(() => setTrusted(true), []);
  const fetchStatus = useCallback(() => {
    api.serverDeploy.status({ id: target.id }).then((a) => live.current && setStatus({ state: 'ready', value: readStatus(a) }),
      (e: unknown) => live.current && setStatus({ state: 'failed', error: errorMessage(e) }));
  }, [target.id]);
  const loadStatus = useCallback(() => {
    setStatus({ state: 'loading' });
    fetchStatus();
  }, [fetchStatus]);
  // Once the host is trusted its status is asked for; until it answers the
  // screen says it is loading.
  useEffect(() => {
    if (trusted) fetchStatus();
  }, [trusted, fetchStatus]);
  const shownStatus = trusted && status === null ? { state: 'loading' as const } : status;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void api.serverDeploy.onProgress((payload) => {
      const line = readProgress(payload);
      if (line && line.targetId === target.id) setLines((old) => foldProgress(old, line));
    }).then((off) => {
      if (gone) off();
      else stop = off;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [target.id]);

  const change = (what: string, run: () => Promise<unknown>, done: (answer: unknown) => string) => {
    setRunning(what);
    setLines([]);
    setOutcome(null);
    run().then((a) => live.current && setOutcome({ ok: true, text: done(a) }), (e: unknown) => {
      if (!live.current) return;
      const failure = toEngineApiError(e);
      // Declining the confirmation changes nothing: no error to show.
      setOutcome(failure.message === 'Cancelled.' ? { ok: true, text: 'Cancelled. Nothing was changed.' } : { ok: false, text: failure.message });
    }).finally(() => {
      if (!live.current) return;
      setRunning(null);
      loadStatus();
    });
  };
  const pick = () => {
    setImageError(null);
    api.serverDeploy.pickImage().then((a) => {
      const p = readPickedImage(a);
      if (p) setImage(p);
    }, (e: unknown) => setImageError(errorMessage(e)));
  };
  const s = shownStatus?.state === 'ready' ? shownStatus.value : null;
  const busy = running !== null;
  return (
    <div className="deploy-panel" data-target={target.id}>
      <HostKeyCheck key={target.id} target={target} onTrusted={onTrusted} />
      {trusted && (
        <>
          <div className="setting-row">
            <h4 className="setting-subtitle setting-row-label">Status</h4>
            <Button className="btn" isDisabled={shownStatus?.state === 'loading'} onPress={loadStatus}>Refresh</Button>
          </div>
          {shownStatus?.state === 'loading' && !s && <p className="muted" role="status">Reading the server host…</p>}
          {shownStatus?.state === 'failed' && <p className="error" role="alert">{shownStatus.error}</p>}
          {s && <StatusView status={s} busy={busy} onAdopt={(container) =>
            change('adopt', () => api.serverDeploy.adopt({ id: target.id, container }), (a) => `Novra now manages this server (${String(a ?? '')}).`)} />}
          {s?.project && (
            <div className="setting-block deploy-actions">
              <h4 className="setting-subtitle">Update</h4>
              <div className="setting-row">
                <span className="setting-row-label">
                  {image ? <>Server image <strong>{image.tag}</strong> <span className="muted small">{image.name} · {sizeText(image.size)}</span></>
                    : <span className="muted">Choose a server image saved with <code>docker save</code>.</span>}
                </span>
                <Button className="btn" isDisabled={busy} onPress={pick}>{image ? 'Choose another…' : 'Choose image…'}</Button>
                <Button className="btn primary" isDisabled={busy || !image}
                  onPress={() => change('install', () => api.serverDeploy.install({ id: target.id }), (a) => `${target.label} is on ${String(a)}.`)}>
                  {running === 'install' ? 'Updating…' : image ? `Update to ${image.tag}` : 'Update'}
                </Button>
              </div>
              {imageError && <p className="error" role="alert">{imageError}</p>}
              {s.prevTag && (
                <div className="setting-row">
                  <span className="setting-row-label muted">The version before the last change, {s.prevTag}, can run again with the data written since.</span>
                  <Button className="btn" isDisabled={busy}
                    onPress={() => change('rollback', () => api.serverDeploy.rollback({ id: target.id }), (a) => `${target.label} is on ${String(a)}.`)}>
                    {running === 'rollback' ? 'Switching back…' : `Switch back to ${s.prevTag}`}
                  </Button>
                </div>
              )}
            </div>
          )}
          <ProgressView lines={lines} outcome={outcome} />
        </>
      )}
    </div>
  );
}

function ServerUpdateBody() {
  const [targets, setTargets] = useState<Reading<DeployTarget[]>>({ state: 'loading' });
  const [chosen, setChosen] = useState<string | null>(null);
  const [editing, setEditing] = useState<TargetDraft | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    api.serverDeploy.targets().then((a) => {
      const list = readTargets(a);
      setTargets({ state: 'ready', value: list });
      setChosen((c) => c ?? list[0]?.id ?? null);
    }, (e: unknown) => setTargets({ state: 'failed', error: errorMessage(e) }));
  }, []);
  const list = targets.state === 'ready' ? targets.value : [];
  const target = list.find((t) => t.id === chosen) ?? null;
  const remove = (t: DeployTarget) => {
    if (!window.confirm(`Remove ${t.label} from this list? Nothing changes on the server.`)) return;
    setFailure(null);
    api.serverDeploy.removeTarget({ id: t.id }).then((a) => {
      const next = readTargets(a);
      setTargets({ state: 'ready', value: next });
      setChosen(next[0]?.id ?? null);
    }, (e: unknown) => setFailure(errorMessage(e)));
  };
  return (
    <>
      <KeySection />
      <div className="setting-block deploy-targets">
        <div className="setting-row">
          <h4 className="setting-subtitle setting-row-label">Servers</h4>
          {!editing && <Button className="btn" onPress={() => setEditing(blankDraft())}>Add server</Button>}
        </div>
        {targets.state === 'loading' ? <p className="muted">Loading…</p>
          : targets.state === 'failed' ? <p className="error" role="alert">{targets.error}</p>
            : list.length === 0 && !editing ? <p className="muted">No servers yet. Add the host your team server runs on.</p>
              : (
                <ul className="setting-list" aria-label="Servers">
                  {list.map((t) => (
                    <li key={t.id} className="setting-row deploy-target" data-chosen={t.id === chosen}>
                      <Button className="btn link deploy-target-pick setting-row-label" aria-pressed={t.id === chosen} onPress={() => setChosen(t.id)}>
                        <span className="deploy-target-name">{t.label}</span>
                        <span className="muted small">{t.sshUser}@{t.sshHost}{t.sshPort !== 22 ? `:${t.sshPort}` : ''} · {t.serverUrl}</span>
                      </Button>
                      <Button className="btn" aria-label={`Edit ${t.label}`} onPress={() => setEditing(draftOf(t))}>Edit</Button>
                      <Button className="btn danger" aria-label={`Remove ${t.label}`} onPress={() => remove(t)}>Remove</Button>
                    </li>
                  ))}
                </ul>
              )}
        {failure && <p className="error" role="alert">{failure}</p>}
        {editing && (
          <TargetForm key={editing.id || 'new'} initial={editing} onCancel={() => setEditing(null)}
            onSaved={(next, id) => {
              setTargets({ state: 'ready', value: next });
              setChosen(id);
              setEditing(null);
            }} />
        )}
      </div>
      {target && !editing && <TargetPanel key={`${target.id}:${target.sshHost}:${target.sshPort}`} target={target} />}
    </>
  );
}

export function ServerUpdateCard() {
  const team = useObservable(teamSession);
  return (
    <SettingCard id="serverupdate">
      <p className="setting-help">Install and update the company’s team server on its host over SSH, with a database backup before every update.</p>
      {!team.signedIn ? <p className="muted">Sign in to your company’s team server to update it.</p>
        : team.role !== 'admin' ? <p className="muted" role="status">Server Update is for server admins.</p>
          : <ServerUpdateBody />}
    </SettingCard>
  );
}

export const STUDIO_ADMIN_CARDS = { serverupdate: ServerUpdateCard };
