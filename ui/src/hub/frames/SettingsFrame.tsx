// The hub's Settings view: the groups and the search beside the chosen
// group's cards; a section named from outside opens its group and focuses
// its item.
import { useEffect, useMemo, useState } from 'react';
import { Button, Input, SearchField } from 'react-aria-components';
import { hasEngine, shellHasWindows } from '../../engine/ipc';
import { hostConfig } from '../../engine/host_config';
import { teamSession } from '../../session/team_server';
import { jsonRequest } from '../../server/http_core';
import { useObservable } from '../../session/use_observable';
import { Icon } from '../../ui/Icon';
import { ABOUT_CARDS } from '../../settings/AboutCards';
import { APPEARANCE_CARDS } from '../../settings/AppearanceCards';
import { useAppVersion } from '../../settings/app_version';
import {
  groupOf, resolveSection, shownGroups, shownItems, type GroupId, type SettingsEnvironment, type SectionTarget,
} from '../../settings/catalog';
import { CONNECTION_CARDS } from '../../settings/ConnectionCards';
import { focusSettingItem } from '../../settings/focus_item';
import { GENERAL_CARDS } from '../../settings/GeneralCards';
import { PRIVACY_CARDS } from '../../settings/PrivacyCards';
import { STUDIO_ADMIN_CARDS } from '../../settings/ServerUpdateCard';
import { noMatchText, searchSettings } from '../../settings/search';
import { countSettingsOpen } from '../../settings/settings_usage';
import { ChipSettingsCards, CHIPS_GROUP, useChipSettings } from '../../settings/ChipSettingsCards';

type Card = (p: { env: SettingsEnvironment }) => React.ReactNode;
const CARDS: Record<string, Card> = { ...APPEARANCE_CARDS, ...GENERAL_CARDS, ...PRIVACY_CARDS, ...CONNECTION_CARDS, ...STUDIO_ADMIN_CARDS, ...ABOUT_CARDS };

export function settingsEnvironment(): SettingsEnvironment {
  const web = !hasEngine();
  return { web, popout: !web && shellHasWindows() && window.__novraPluginWin === undefined, sideload: false };
}

function useNarrowSettings(): boolean {
  const query = '(max-width: 640px)';
  const [narrow, setNarrow] = useState(() => typeof matchMedia === 'function' && matchMedia(query).matches);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const m = matchMedia(query);
    const on = () => setNarrow(m.matches);
    m.addEventListener('change', on);
    return () => m.removeEventListener('change', on);
  }, []);
  return narrow;
}

// Whether the team server lets the signed-in user add chips from files.
function useSideloadAllowed(): boolean {
  const team = useObservable(teamSession);
  const [allowed, setAllowed] = useState<{ user: string | null; yes: boolean }>({ user: null, yes: false });
  useEffect(() => {
    if (!team.signedIn) return;
    let live = true;
    jsonRequest('team', '/v1/me/can-sideload').then(
      (a) => live && setAllowed({ user: team.user, yes: (a as { canSideload?: unknown } | null)?.canSideload === true }),
      () => live && setAllowed({ user: team.user, yes: false }));
    return () => {
      live = false;
    };
  }, [team.signedIn, team.user]);
  return team.signedIn && allowed.user === team.user && allowed.yes;
}

export function SettingsFrame({ section, env: given }: { section: string | null; env?: SettingsEnvironment }) {
  const sideload = useSideloadAllowed();
  const env = useMemo(() => given ?? { ...settingsEnvironment(), sideload }, [given, sideload]);
  const version = useAppVersion();
  const config = useObservable(hostConfig);
  const narrow = useNarrowSettings();
  const [target, setTarget] = useState<SectionTarget & { chosen: boolean; seq: number }>(() =>
    ({ ...resolveSection(section, env), chosen: section !== null, seq: 0 }));
  const [query, setQuery] = useState('');
  // The chips' own settings come as a group after the program's, named "chips".
  const namesChips = (name: string | null) => name !== null && name.slice(name.lastIndexOf('/') + 1).trim().toLowerCase() === 'chips';
  const [chipsChosen, setChipsChosen] = useState(() => namesChips(section));

  // A new section from outside replaces what the user had chosen.
  const [seenSection, setSeenSection] = useState(section);
  if (section !== seenSection) {
    setSeenSection(section);
    if (section !== null) {
      setChipsChosen(namesChips(section));
      setTarget((t) => ({ ...resolveSection(section, env), chosen: true, seq: t.seq + 1 }));
    }
  }
  useEffect(() => {
    if (target.item) return focusSettingItem(target.item);
  }, [target]);

  const chipSettings = useChipSettings();
  const open = (t: SectionTarget) => {
    setChipsChosen(false);
    setQuery('');
    setTarget((old) => ({ ...t, chosen: true, seq: old.seq + 1 }));
  };
  const groups = [...shownGroups(env), ...(chipSettings.length > 0 ? [CHIPS_GROUP] : [])];
  const hits = query.trim() ? searchSettings(query, env) : null;
  const onChips = chipsChosen && chipSettings.length > 0;
  const group = onChips ? CHIPS_GROUP : groupOf(target.group);
  const showList = !narrow || !target.chosen;
  const showPage = !narrow || target.chosen;

  return (
    <section className={`frame settings${narrow ? ' narrow' : ''}`} aria-label="Settings" data-section={target.group}>
      {showList && (
        <nav className="settings-column" aria-label="Settings sections">
          <h2 className="settings-heading">Settings</h2>
          <SearchField aria-label="Search settings" className="search settings-search" value={query} onChange={setQuery}>
            <Input placeholder="Search settings" />
          </SearchField>
          {hits ? (
            hits.length === 0 ? <p className="muted small" role="status">{noMatchText(query.trim())}</p> : (
              <ul className="settings-hits" aria-label="Search results">
                {hits.map((h) => (
                  <li key={h.item.id}>
                    <Button className="settings-hit" data-hit={h.item.id}
                      onPress={() => {
                        countSettingsOpen({ hit: h.item.id });
                        open(h.desktopOnly ? { group: 'about', item: 'desktopapp' } : { group: h.item.group, item: h.item.id });
                      }}>
                      <span className="settings-hit-title">{h.item.title}</span>
                      <span className="muted small">{h.desktopOnly ? 'In the desktop app' : h.item.description}</span>
                    </Button>
                  </li>
                ))}
              </ul>
            )
          ) : (
            <ul className="settings-groups">
              {groups.map((g) => (
                <li key={g.id}>
                  <Button className="settings-group" data-group={g.id} aria-current={g.id === group.id && !narrow ? 'page' : undefined}
                    onPress={() => {
                      if (g.id === CHIPS_GROUP.id) {
                        setQuery('');
                        setTarget((old) => ({ ...old, item: null, chosen: true, seq: old.seq + 1 }));
                        setChipsChosen(true);
                        return;
                      }
                      countSettingsOpen({ group: g.id });
                      open({ group: g.id as GroupId, item: null });
                    }}>
                    <Icon name={g.icon} />
                    <span className="settings-group-text">
                      <span>{g.label}</span>
                      {narrow && <span className="muted small">{g.summary}</span>}
                    </span>
                  </Button>
                </li>
              ))}
            </ul>
          )}
          <p className="muted small settings-version" id="settings-version">{config.productName ?? 'Novra'} {version}</p>
        </nav>
      )}
      {showPage && (
        <div className="settings-page" data-group={group.id}>
          {narrow && <Button className="btn link" onPress={() => {
            setChipsChosen(false);
            setTarget((t) => ({ ...t, chosen: false, item: null }));
          }}>‹ Settings</Button>}
          <header className="settings-page-head">
            <h2 className="settings-page-title">{group.label}</h2>
            <p className="muted">{group.subtitle}</p>
          </header>
          <div className="setting-cards">
            {onChips ? <ChipSettingsCards list={chipSettings} /> : shownItems(env, target.group).map((it) => {
              const CardOf = CARDS[it.id];
              return CardOf ? <CardOf key={it.id} env={env} /> : null;
            })}
          </div>
        </div>
      )}
    </section>
  );
}
