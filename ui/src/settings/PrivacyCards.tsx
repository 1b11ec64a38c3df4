// The cards of Settings › Privacy & data.
import { useCallback, useEffect, useState } from 'react';
import { Button } from 'react-aria-components';
import { api } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { hostConfig } from '../engine/host_config';
import { cloudOps } from '../server/cloud_ops';
import { cloudSession } from '../session/cloud_session';
import { currentUser } from '../server/identity';
import { signOutEverywhere } from '../session/sign_out';
import { useObservable } from '../session/use_observable';
import { clearWebStorage } from '../storage/web_storage_wipe';
import { decisionLabel, decisionOf, readCompanyRequests, type CompanyRequest } from './company_requests';
import { SettingCard, type Reading } from './SettingCard';

function YourDataCard() {
  return (
    <SettingCard id="yourdata">
      <p className="setting-help">
        Your company’s records live in your company’s own cloud workspace or on its team server, never on this computer alone.
        This computer keeps a cache of what you opened and your preferences; removing the app’s data from this device erases them.
      </p>
    </SettingCard>
  );
}

function UsageCard() {
  return (
    <SettingCard id="usage">
      <p className="setting-help">
        The app counts how often each chip and screen is opened, per person and per day. Your company’s admins see those counts;
        nobody sees what you typed or opened inside a chip.
      </p>
    </SettingCard>
  );
}

interface TrashEntry {
  plugin: string;
  what: string;
  collection: string;
  id: string;
  label: string;
}

function CompanyRequests({ org }: { org: string }) {
  const [requests, setRequests] = useState<Reading<CompanyRequest[]>>({ state: 'loading' });
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    cloudOps.companyRequests.list().then((a) => setRequests({ state: 'ready', value: readCompanyRequests(a, currentUser()) }),
      (e: unknown) => setRequests({ state: 'failed', error: errorMessage(e) }));
  }, []);
  useEffect(() => load(), [load, org]);
  if (requests.state === 'loading') return null;
  if (requests.state === 'failed') return <p className="error">{requests.error}</p>;
  if (requests.value.length === 0) return null;
  return (
    <div className="setting-block" id="company-requests">
      <h4 className="setting-subtitle">Waiting for confirmation</h4>
      <ul className="setting-list">
        {requests.value.map((r) => (
          <li key={r.id} className="setting-row" data-request={r.id}>
            <span className="setting-row-label">{r.title}
              {!r.mine && r.by && <span className="muted small"> · from {r.by}</span>}</span>
            <Button className="btn" onPress={() => {
              setError(null);
              cloudOps.companyRequests.decide(r.id, decisionOf(r))
                .then(load, (e: unknown) => setError(errorMessage(e)));
            }}>{decisionLabel(r)}</Button>
          </li>
        ))}
      </ul>
      {error && <p className="error" role="alert">{error}</p>}
    </div>
  );
}

function TrashCard() {
  const cloud = useObservable(cloudSession.state);
  const org = cloud.activeOrgId;
  const [entries, setEntries] = useState<Reading<TrashEntry[]>>({ state: 'loading' });
  useEffect(() => {
    if (!org) return;
    let live = true;
    api.cloud.rpc({ name: 'chip_trash', args: { p_org: org, p_plugin: null } }).then((answer) => {
      const list = Array.isArray(answer) ? answer : [];
      const value = list.flatMap((e) => {
        const r = e as Record<string, unknown>;
        if (typeof r.id !== 'string') return [];
        return [{ plugin: String(r.plugin ?? ''), what: String(r.what ?? 'doc'), collection: String(r.collection ?? ''), id: r.id,
          label: String(r.label ?? r.title ?? r.id) }];
      });
      if (live) setEntries({ state: 'ready', value });
    }, (e: unknown) => live && setEntries({ state: 'failed', error: errorMessage(e) }));
    return () => {
      live = false;
    };
  }, [org]);
  return (
    <SettingCard id="trash">
      {!org ? <p className="muted">Trash keeps what you delete in your company’s chips for 30 days. Sign in to your company to see it.</p>
        : entries.state === 'loading' ? <p className="muted">Loading…</p>
          : entries.state === 'failed' ? <p className="error">{entries.error}</p>
            : entries.value.length === 0 ? <p className="muted">Nothing deleted in the last 30 days.</p>
              : (
                <ul className="setting-list">
                  {entries.value.map((e) => (
                    <li key={`${e.plugin}/${e.collection}/${e.id}`} className="setting-row">
                      <span className="setting-row-label">{e.label}</span>
                      <Button className="btn" onPress={() => {
                        api.cloud.rpc({ name: 'chip_trash_restore', args: { p_org: org, p_plugin: e.plugin, p_what: e.what, p_collection: e.collection, p_id: e.id } })
                          .then(() => setEntries((s) => (s.state === 'ready' ? { state: 'ready', value: s.value.filter((x) => x !== e) } : s)),
                            (err: unknown) => setEntries({ state: 'failed', error: errorMessage(err) }));
                      }}>Restore</Button>
                    </li>
                  ))}
                </ul>
              )}
      {org && <CompanyRequests org={org} />}
    </SettingCard>
  );
}

function DataFolderCard() {
  const [error, setError] = useState<string | null>(null);
  return (
    <SettingCard id="datafolder">
      <p className="setting-help">Show where the app keeps files on this computer.</p>
      <Button className="btn" onPress={() => {
        setError(null);
        api.opener.dataFolder().then((path) => api.opener.open({ path: String(path) }))
          .catch((e: unknown) => setError(errorMessage(e)));
      }}>Show</Button>
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

function RemoveCard() {
  const config = useObservable(hostConfig);
  const product = config.productName ?? 'Novra';
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <SettingCard id="remove" title={`Remove ${product} data from this computer`}>
      <p className="setting-help">Signs you out, clears this window’s storage and erases everything the app stored on this computer. The app then quits.</p>
      {!confirming
        ? <Button className="btn danger" onPress={() => setConfirming(true)}>Remove from this device…</Button>
        : (
          <div className="setting-row">
            <span>Erase all of {product}’s data on this computer?</span>
            <Button className="btn danger" isDisabled={busy} onPress={() => {
              setBusy(true);
              setError(null);
              void (async () => {
                try {
                  await signOutEverywhere().catch(() => {});
                  await clearWebStorage(false);
                  // Moving the program to the Bin is a macOS step.
                  await api.localData.removeDevice({ trashApp: false });
                } catch (e) {
                  setError(errorMessage(e));
                  setBusy(false);
                }
              })();
            }}>Remove</Button>
            <Button className="btn" isDisabled={busy} onPress={() => setConfirming(false)}>Cancel</Button>
          </div>
        )}
      {error && <p className="error" role="alert">{error}</p>}
    </SettingCard>
  );
}

export const PRIVACY_CARDS = { yourdata: YourDataCard, usage: UsageCard, trash: TrashCard, datafolder: DataFolderCard, remove: RemoveCard };
