// The hub: sidebar (or the bottom bar in narrow windows), header, content
// and footer, with the notifications drawer and the toasts over it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from 'react-aria-components';
import { onEngineEventOf } from '../engine/events';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { signOutEverywhere } from '../session/sign_out';
import { teamSession } from '../session/team_server';
import { useObservable } from '../session/use_observable';
import { KEYS } from '../storage/keys';
import { removeKey } from '../storage/local_store';
import { markDeliberateSignOut } from '../storage/web_storage_wipe';
import { CORE_VIEWS, headerText, initialNav, navigate, type NavState } from '../shell/navigation';
import { startUpdateSchedule } from '../updates/update_state';
import { rerunGate } from '../shell/gate_tick';
import { openCore, openCoreNav, provideCoreOpener } from '../shell/open_core';
import { onWindowEvent } from '../shell/window_events';
import { installedChips, chipLabel, type InstalledChip } from '../chips/installed_chips';
import { hasEngine, shellHasWindows } from '../engine/ipc';
import { readKey } from '../storage/local_store';
import { ChipsFrame, openChipWindow } from './frames/ChipsFrame';
import { BottomBar, Sidebar, type NavItem, type PinItem } from './Sidebar';
import { pinChipId, sidebarPins } from '../chips/sidebar_pins';
import { HubHeader } from './HubHeader';
import { HomeFrame } from './frames/HomeFrame';
import { SettingsFrame } from './frames/SettingsFrame';
import { SupportFrame } from './frames/SupportFrame';
import { ChipTabFrame } from './frames/ChipTabFrame';
import { activeTabIds, chipTabs } from '../chips/chip_tabs';
import { PROFILE_SECTION_KEY, ProfileFrame } from './frames/ProfileFrame';
import { sessionStore } from '../plugin/sdk/session_store';
import { chipOverrides } from '../plugin/chip_presentation';
import { NotificationsDrawer } from './NotificationsDrawer';
import { notificationCentre } from '../notifications/notification_service';
import type { Entry } from '../notifications/centre';
import { Toasts, showToast } from './Toasts';
import { EngineProblems } from './EngineProblems';
import { announceUpdates } from './update_announce';
import { initials, workspaceName } from './workspace';
import { usageTarget } from '../usage/usage_service';
import { BusyPill } from './BusyPill';
import { PopOutButton } from './PopOutButton';
import { pinTarget } from '../chips/chip_grid';
import { chipRegistry } from '../plugin/registry';
import { chipRoutes } from '../plugin/chip_routes';
import { switchCompany } from '../session/company_switch';
import { CompanySwitchSplash } from './CompanySwitchSplash';
import { keepFocus, tabStops } from './focus_keeper';

const NARROW = '(max-width: 640px)';

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => typeof matchMedia === 'function' && matchMedia(NARROW).matches);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const m = matchMedia(NARROW);
    const on = () => setNarrow(m.matches);
    m.addEventListener('change', on);
    return () => m.removeEventListener('change', on);
  }, []);
  return narrow;
}

const NAV_ITEMS: NavItem[] = [
  { id: 'home', label: 'Home', icon: 'home' },
  { id: 'tools', label: 'Chips', icon: 'apps' },
];

export function Hub() {
  const cloud = useObservable(cloudSession.state);
  const team = useObservable(teamSession);
  const chips = useObservable(installedChips);
  const pinIds = useObservable(sidebarPins);
  const notifications = useObservable(notificationCentre.entries);
  const narrow = useNarrow();
  const overrides = useObservable(chipOverrides);
  const registry = useObservable(chipRegistry);
  // The catalog's icon name replaces a tab's own (the sidebar draws glyphs
  // only, so an image icon leaves the tab's).
  const tabs = chipTabs(chips.entries).map((t) => {
    const o = overrides[t.chipId];
    return o?.icon && !o.imageUrl ? { ...t, icon: o.icon } : t;
  });
  const [nav, setNav] = useState<NavState>(() => initialNav(window.location.hash));
  const hubRef = useRef<HTMLDivElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  useEffect(() => keepFocus(() => mainRef.current), []);
  // The window is the whole application: Tab past the last control comes
  // round to the first (the skip link) rather than to the page itself.
  // Shift+Tab from the first control reaches the start guard from inside;
  // Tab into a fresh window reaches it from nowhere.
  const cameFromInside = (e: React.FocusEvent) => e.relatedTarget instanceof Node && !!hubRef.current?.contains(e.relatedTarget);
  const wrapFocus = (to: 'first' | 'last') => {
    const stops = hubRef.current ? tabStops(hubRef.current).filter((el) => !el.classList.contains('focus-wrap')) : [];
    (to === 'first' ? stops[0] : stops.at(-1))?.focus();
  };
  const go = useCallback((view: string) => setNav((n) => navigate(n, view, activeTabIds())), [setNav]);
  // A chip opened by its label goes to its own window when the user prefers
  // that, else into the Chips view.
  const openEntry = useCallback((entry: InstalledChip | undefined, route: string | null = null) => {
    if (!entry) return;
    const inline = (id: string) => {
      if (route) chipRoutes.deliver(id, route);
      setNav((n) => ({ ...navigate(n, 'tools', activeTabIds()), openChip: id }));
    };
    if (hasEngine() && readKey(KEYS.chipsOpenIn) === 'window') void openChipWindow(entry, inline, route);
    else inline(entry.id);
  }, [setNav]);

  useEffect(() => {
    const stops: (() => void)[] = [];
    void onEngineEventOf('openSurface', (e) => go(e.surface)).then((stop) => stops.push(stop));
    const onHome = () => go('home');
    const onProfile = (section: string | undefined) => {
      // The profile takes its section from the session map as it opens.
      if (section !== undefined) sessionStore.set(PROFILE_SECTION_KEY, section);
      setNav((n) => ({ ...navigate(n, n.view, activeTabIds()), profileOpen: true, settingsSection: section ?? null }));
    };
    const onOpenChip = (label: string) => {
      openEntry(installedChips.get().entries.find((c) => c.status === 'ok' && (chipLabel(c) === label || c.id === label)));
    };
    const onOpenChipPlugin = ({ pluginId }: { pluginId: string }) => {
      openEntry(installedChips.get().entries.find((c) => c.status === 'ok' && c.id === pluginId));
    };
    const onReonboard = () => {
      removeKey(KEYS.onboardedPrefix + (teamSession.get().user ?? '__anon__'));
      rerunGate();
    };
    stops.push(onWindowEvent('novra:nav-home', onHome));
    stops.push(onWindowEvent('novra:open-profile', onProfile));
    stops.push(onWindowEvent('novra:open-chip', onOpenChip));
    stops.push(onWindowEvent('novra:open-chip-plugin', onOpenChipPlugin));
    stops.push(onWindowEvent('novra:reonboard', onReonboard));
    // A shown tab whose chip was switched off gives way to Home.
    stops.push(installedChips.subscribe(() => setNav((n) => {
      const tabs = activeTabIds();
      return CORE_VIEWS.includes(n.view) || tabs.includes(n.view) ? n : navigate(n, 'home', tabs);
    })));
    stops.push(provideCoreOpener((surface, target) => {
      // The profile takes its section from the session map as it opens.
      if (surface === 'profile' && target) sessionStore.set(PROFILE_SECTION_KEY, target);
      setNav((n) => openCoreNav(n, surface, target, activeTabIds()));
    }));
    stops.push(startUpdateSchedule());
    stops.push(announceUpdates());
    return () => {
      for (const s of stops) s();
    };
  }, [go, openEntry]);

  // What the usage meter counts as in front of the user.
  useEffect(() => {
    if (nav.profileOpen) usageTarget({ bucket: '_core', name: 'tab.profile' });
    else if (nav.openChip) usageTarget({ bucket: nav.openChip, name: '' });
    else {
      const tab = chipTabs(installedChips.get().entries).find((t) => t.id === nav.view);
      usageTarget(tab ? { bucket: tab.chipId, name: '' } : { bucket: '_core', name: `tab.${nav.view}` });
    }
  }, [nav.profileOpen, nav.openChip, nav.view]);

  const workspace = workspaceName(cloud, team);
  const activeChips = chips.entries.filter((e) => e.status === 'ok');
  const pinOf = (pinId: string) => {
    const entry = activeChips.find((c) => c.id === pinChipId(pinId));
    return entry ? { entry, ...pinTarget(pinId, chipLabel(entry), registry.chips[entry.id]?.entries) } : null;
  };
  const pins: PinItem[] = pinIds.flatMap((pinId) => {
    const p = pinOf(pinId);
    return p ? [{ pinId, label: p.label }] : [];
  });
  const open = nav.openChip ? activeChips.find((c) => c.id === nav.openChip || chipLabel(c) === nav.openChip) : undefined;
  const shownTab = nav.profileOpen ? undefined : tabs.find((t) => t.id === nav.view);
  const header = headerText(nav, workspace, activeChips.length, open ? chipLabel(open) : shownTab?.label);
  const user = team.user ?? cloud.email ?? 'You';
  const menu = {
    userName: user,
    companies: cloud.companies ?? [],
    activeOrgId: cloud.activeOrgId,
    onProfile: () => setNav((n) => ({ ...navigate(n, n.view, activeTabIds()), profileOpen: true })),
    onSwitchCompany: (orgId: string) => {
      const name = cloud.companies?.find((c) => c.org_id === orgId)?.name ?? 'your company';
      switchCompany(orgId, name).catch((e: unknown) => showToast(`Couldn't switch company. ${errorMessage(e)}`));
    },
    onSignOut: () => {
      markDeliberateSignOut();
      void signOutEverywhere();
    },
  };
  const bar = {
    ...menu,
    items: NAV_ITEMS,
    tabs,
    pins,
    openChip: nav.openChip,
    onOpenPin: (pinId: string) => {
      const p = pinOf(pinId);
      if (p) openEntry(p.entry, p.route);
    },
    current: nav.profileOpen ? 'profile' : nav.view,
    unread: notifications.filter((e) => !e.read).length,
    onNavigate: go,
    onBell: () => setNav((n) => ({ ...n, drawerOpen: true })),
    userInitials: initials(user),
  };

  // The Chips view's header offers the chips kept for certain roles.
  const gated = nav.view === 'tools' && !nav.openChip && !nav.profileOpen
    ? activeChips.filter((c) => c.manifest?.roleGated === true) : [];
  let headerActions = gated.length > 0 ? gated.map((c) => (
    <Button key={c.id} className="btn" data-chip-id={c.id} onPress={() => openEntry(c)}>{chipLabel(c)}</Button>
  )) : undefined;
  if (open && !nav.profileOpen && nav.view === 'tools' && shellHasWindows()) {
    headerActions = [<PopOutButton key="pop-out" entry={open}
      onOut={() => setNav((n) => ({ ...n, openChip: null }))}
      onInline={(id) => setNav((n) => ({ ...n, view: 'tools', openChip: id }))} />];
  }

  let content;
  if (nav.profileOpen) content = <ProfileFrame />;
  else if (nav.view === 'tools') {
    content = <ChipsFrame key={nav.toolsReset} openChip={nav.openChip}
      onOpenInline={(id) => setNav((n) => ({ ...n, view: 'tools', openChip: id }))} />;
  } else if (nav.view === 'settings') content = <SettingsFrame section={nav.settingsSection} />;
  else if (nav.view === 'support') content = <SupportFrame target={nav.supportTarget} />;
  else if (shownTab) content = <ChipTabFrame key={shownTab.id} tab={shownTab} />;
  else content = <HomeFrame workspace={workspace} />;

  return (
    <div className={`hub${narrow ? ' narrow' : ''}`} data-view={nav.profileOpen ? 'profile' : nav.view} ref={hubRef}>
      <span className="focus-wrap" tabIndex={0} onFocus={(e) => wrapFocus(cameFromInside(e) ? 'last' : 'first')} />
      <a className="skip-link" href="#hub-content" onClick={(e) => {
        e.preventDefault();
        mainRef.current?.focus();
      }}>Skip to content</a>
      {!narrow && <Sidebar {...bar} />}
      <div className="hub-column">
        <HubHeader eyebrow={header.eyebrow} title={header.title} actions={headerActions} />
        <EngineProblems />
        <main className="hub-content" id="hub-content" tabIndex={-1} ref={mainRef}>{content}</main>
        <footer className="hub-footer">{workspace}</footer>
      </div>
      {narrow && <BottomBar {...bar} />}
      <span className="focus-wrap" tabIndex={0} onFocus={() => wrapFocus('first')} />
      <NotificationsDrawer isOpen={nav.drawerOpen}
        onClose={() => setNav((n) => ({ ...n, drawerOpen: false }))}
        onSettings={() => setNav((n) => ({ ...navigate(n, 'settings', activeTabIds()), settingsSection: 'notifications', drawerOpen: false }))}
        onOpenEntry={(e: Entry) => {
          setNav((n) => ({ ...n, drawerOpen: false }));
          const t = e.target;
          if (t?.kind === 'chip') openEntry(installedChips.get().entries.find((c) => c.status === 'ok' && c.id === t.chipId), t.route ?? null);
          else if (t?.kind === 'core') openCore(t.surface, t.route ?? null);
          else if (t?.kind === 'url') window.open(t.url, '_blank', 'noopener');
        }} />
      <Toasts />
      <BusyPill />
      <CompanySwitchSplash />
    </div>
  );
}
