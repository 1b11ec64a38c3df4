// The cards of Settings › About.
import { useCallback, useEffect, useState } from 'react';
import { Button } from 'react-aria-components';
import { api } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { hostConfig } from '../engine/host_config';
import { hasEngine } from '../engine/ipc';
import { useObservable } from '../session/use_observable';
import { sendDeviceRecord } from './device_record';
import { checkForUpdate, installUpdate, updateState } from '../updates/update_state';
import { useAppVersion } from './app_version';
import { SettingCard, type Reading } from './SettingCard';

function UpdatesCard() {
  const version = useAppVersion();
  const config = useObservable(hostConfig);
  const u = useObservable(updateState);
  const [engine, setEngine] = useState<string | null>(null);
  useEffect(() => {
    if (hasEngine()) api.version().then((v) => setEngine(String(v)), () => setEngine(null));
  }, []);
  const progress = u.progress && u.progress.total > 0 ? Math.round((u.progress.downloaded / u.progress.total) * 100) : null;
  return (
    <SettingCard id="updates">
      <dl className="facts">
        <dt>App version</dt><dd id="app-version">{config.productName ?? 'Novra'} {version}</dd>
        <dt>Engine API</dt><dd id="engine-version">{engine ?? '—'}</dd>
        <dt>Last checked</dt><dd>{u.lastCheckedMs ? new Date(u.lastCheckedMs).toLocaleString() : 'Never'}</dd>
      </dl>
      <div className="setting-row">
        {u.phase === 'ready'
          ? <Button className="btn primary" onPress={() => void installUpdate()}>Restart to install</Button>
          : <Button className="btn" isDisabled={!hasEngine() || u.phase === 'checking' || u.phase === 'downloading'}
            onPress={() => void checkForUpdate(false)}>{u.phase === 'checking' ? 'Checking…' : 'Check now'}</Button>}
        {u.phase === 'upToDate' && <span className="muted">You have the latest version.</span>}
        {u.phase === 'downloading' && <span className="muted">Downloading {u.available?.version}{progress !== null ? ` — ${progress}%` : '…'}</span>}
      </div>
      {u.available?.notes && <div className="release-notes"><h4>What’s new in {u.available.version}</h4><p>{u.available.notes}</p></div>}
      {(u.error ?? u.installError) && <p className="error">{u.error ?? u.installError}</p>}
    </SettingCard>
  );
}

interface Profile {
  hostname?: string;
  os?: string;
  cpu?: { name?: string; coresPhysical?: number; coresLogical?: number };
  memory?: { totalBytes?: number; modules?: { capacityBytes?: number; speedMhz?: number; manufacturer?: string }[] };
  gpus?: { name?: string; vendor?: string; driverVersion?: string; isReal?: boolean; vramBytes?: number }[];
  cudaVersion?: string;
}

const gib = (bytes: number | undefined) => (bytes ? `${(bytes / 2 ** 30).toFixed(bytes % 2 ** 30 === 0 ? 0 : 1)} GB` : '—');

function DeviceCard() {
  const [profile, setProfile] = useState<Reading<Profile>>({ state: 'loading' });
  const [copied, setCopied] = useState(false);
  const load = useCallback((fresh: boolean) => {
    (fresh ? api.device.refresh() : api.device.profile()).then((p) => {
      setProfile({ state: 'ready', value: (p ?? {}) as Profile });
      sendDeviceRecord(p);
    },
      (e: unknown) => setProfile({ state: 'failed', error: errorMessage(e) }));
  }, []);
  useEffect(() => load(false), [load]);
  const p = profile.state === 'ready' ? profile.value : null;
  return (
    <SettingCard id="device">
      {profile.state === 'loading' ? <p className="muted">Reading hardware…</p>
        : profile.state === 'failed' ? <p className="error">{profile.error}</p>
          : p && (
            <dl className="facts" id="device-facts">
              <dt>Computer</dt><dd>{p.hostname ?? '—'}{p.os ? ` · ${p.os}` : ''}</dd>
              <dt>Processor</dt><dd>{p.cpu?.name ?? '—'}{p.cpu?.coresPhysical ? ` · ${p.cpu.coresPhysical} cores, ${p.cpu.coresLogical ?? p.cpu.coresPhysical} threads` : ''}</dd>
              <dt>Memory</dt><dd>{gib(p.memory?.totalBytes)}{(p.memory?.modules ?? []).map((m, i) => (
                <span key={i} className="muted"> · {gib(m.capacityBytes)}{m.speedMhz ? ` ${m.speedMhz} MHz` : ''}</span>))}</dd>
              {(p.gpus ?? []).map((g, i) => (
                <GpuRow key={i} gpu={g} />
              ))}
              {p.cudaVersion && <><dt>CUDA</dt><dd>{p.cudaVersion}</dd></>}
            </dl>
          )}
      <div className="actions">
        <Button className="btn" onPress={() => {
          setProfile({ state: 'loading' });
          load(true);
        }}>Refresh</Button>
        <Button className="btn" isDisabled={!p} onPress={() => {
          void navigator.clipboard?.writeText(JSON.stringify(p, null, 2)).then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          });
        }}>{copied ? 'Copied ✓' : 'Copy specs'}</Button>
      </div>
    </SettingCard>
  );
}

function GpuRow({ gpu }: { gpu: NonNullable<Profile['gpus']>[number] }) {
  return (
    <>
      <dt>Graphics</dt>
      <dd>{gpu.isReal === false ? 'Virtual display' : (gpu.name ?? '—')}
        {gpu.vendor ? ` · ${gpu.vendor}` : ''}{gpu.vramBytes ? ` · ${gib(gpu.vramBytes)}` : ''}{gpu.driverVersion ? ` · driver ${gpu.driverVersion}` : ''}</dd>
    </>
  );
}

function DesktopAppCard() {
  return (
    <SettingCard id="desktopapp">
      <p className="setting-help">The desktop app adds the company VPN, tool integrations, agent access and local chips.</p>
      <div className="actions">
        <a className="btn" href="/downloads/mac" rel="noreferrer">Download for Mac</a>
        <a className="btn" href="/downloads/windows" rel="noreferrer">Download for Windows</a>
      </div>
    </SettingCard>
  );
}

export const ABOUT_CARDS = { updates: UpdatesCard, device: DeviceCard, desktopapp: DesktopAppCard };
