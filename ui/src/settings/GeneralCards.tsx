// The cards of Settings › Notifications and › General.
import { useEffect, useState } from 'react';
import { Button, Radio, RadioGroup, Switch } from 'react-aria-components';
import { api } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { liveData, type SettingsRecord } from '../engine/live_domains';
import type { LiveState } from '../engine/live_data';
import { chipLabel, installedChips } from '../chips/installed_chips';
import { useObservable } from '../session/use_observable';
import { KEYS } from '../storage/keys';
import { readJson, readKey } from '../storage/local_store';
import { syncedPrefs } from '../storage/synced_prefs';
import { SettingCard } from './SettingCard';
import { emitWindowEvent } from '../shell/window_events';

export const MUTED_KEY = 'novra.notifications.muted';

function ChipNotificationsCard() {
  const chips = useObservable(installedChips);
  const [muted, setMuted] = useState<string[]>(() => {
    const list = readJson<unknown>(MUTED_KEY, []);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  });
  const shown = chips.entries.filter((c) => c.status === 'ok' && c.manifest?.roleGated !== true);
  const toggle = (id: string, on: boolean) => {
    const next = on ? muted.filter((m) => m !== id) : [...muted.filter((m) => m !== id), id];
    setMuted(next);
    syncedPrefs.set(MUTED_KEY, JSON.stringify(next));
  };
  return (
    <SettingCard id="chipnotifications">
      <p className="setting-help">Muting hides a chip’s notifications from the bell and badge on this machine.</p>
      {chips.state === 'loading' ? <p className="muted">Loading…</p>
        : shown.length === 0 ? <p className="muted">No active chips send notifications yet.</p>
          : (
            <ul className="setting-list">
              {shown.map((c) => {
                const on = !muted.includes(c.id);
                return (
                  <li key={c.id} className="setting-row">
                    <span className="setting-row-label">{chipLabel(c)}</span>
                    <span className="muted small">{on ? 'On' : 'Muted — no bell or badge'}</span>
                    <Switch className="switch" isSelected={on} onChange={(v) => toggle(c.id, v)} aria-label={`Notifications from ${chipLabel(c)}`}>
                      <span className="switch-track"><span className="switch-thumb" /></span>
                    </Switch>
                  </li>
                );
              })}
            </ul>
          )}
    </SettingCard>
  );
}

function ChipOpenCard() {
  const [where, setWhere] = useState(() => (readKey(KEYS.chipsOpenIn) === 'window' ? 'window' : 'app'));
  useEffect(() => syncedPrefs.watch(KEYS.chipsOpenIn, (v) => setWhere(v === 'window' ? 'window' : 'app')), []);
  return (
    <SettingCard id="chipopen">
      <RadioGroup aria-label="Open chips" className="segmented" orientation="horizontal" value={where}
        onChange={(v) => {
          setWhere(v);
          syncedPrefs.set(KEYS.chipsOpenIn, v === 'window' ? 'window' : null);
        }}>
        <Radio value="app" className="segment">In the app</Radio>
        <Radio value="window" className="segment">Each in its own window</Radio>
      </RadioGroup>
    </SettingCard>
  );
}

function useSettingsRecord(): LiveState<SettingsRecord> {
  const [state, setState] = useState(() => liveData.getState<SettingsRecord>('settings'));
  useEffect(() => liveData.subscribe<SettingsRecord>('settings', setState), []);
  return state;
}

function LaunchCard() {
  const settings = useSettingsRecord();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const on = settings.data.launchAtLogin === true;
  return (
    <SettingCard id="launch">
      <Switch className="switch" isSelected={on} isDisabled={busy || settings.status === 'loading'}
        onChange={(v) => {
          setBusy(true);
          setError(null);
          api.settings.update({ settings: { ...settings.data, launchAtLogin: v } })
            .then(() => liveData.refresh('settings'), (e: unknown) => setError(errorMessage(e)))
            .finally(() => setBusy(false));
        }}>
        <span className="switch-track"><span className="switch-thumb" /></span>
        Open the app when you sign in to this computer
      </Switch>
      {(error ?? settings.error) && <p className="error" role="alert">{error ?? settings.error}</p>}
    </SettingCard>
  );
}

function TourCard() {
  return (
    <SettingCard id="tour">
      <p className="setting-help">Go through the first-time setup again.</p>
      <Button className="btn" onPress={() => emitWindowEvent('novra:reonboard')}>Show again</Button>
    </SettingCard>
  );
}

export const GENERAL_CARDS = { chipnotifications: ChipNotificationsCard, chipopen: ChipOpenCard, launch: LaunchCard, tour: TourCard };
