// The Chips view: the installed chips as tiles; a chip opens in its own
// window when the user prefers that, else inside this view.
import { useEffect, useRef, useState } from 'react';
import { Button, Input, Menu, MenuItem, Popover, SearchField } from 'react-aria-components';
import { pin, sidebarPins, unpin } from '../../chips/sidebar_pins';
import { Icon } from '../../ui/Icon';
import { api } from '../../engine/api';
import { hasEngine } from '../../engine/ipc';
import { chipLabel, installedChips, type InstalledChip } from '../../chips/installed_chips';
import { useObservable } from '../../session/use_observable';
import { KEYS } from '../../storage/keys';
import { readKey } from '../../storage/local_store';
import { recordPresses, windowLaunchRequest } from '../../window_launch';
import { teamSession } from '../../session/team_server';
import { AddChips } from './AddChips';
import { ChipView } from '../../plugin/ChipView';
import { chipRegistry } from '../../plugin/registry';
import { chipOverrides, isKnownIcon, presentChip, type Presentation } from '../../plugin/chip_presentation';

function ChipGlyph() {
  return (
    <svg className="chip-tile-icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true"
      fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round">
      <rect x="6" y="6" width="12" height="12" rx="2" />
      <path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" />
    </svg>
  );
}

// The catalog's image or icon name, else the chip's own icon, else the
// plain chip glyph.
function TileIcon({ look }: { look: Presentation }) {
  if (look.imageUrl) return <img className="chip-tile-icon chip-tile-image" src={look.imageUrl} alt="" width={24} height={24} />;
  if (isKnownIcon(look.icon)) return <Icon name={look.icon} className="chip-tile-icon" />;
  return <ChipGlyph />;
}

function failureText(entry: InstalledChip): string {
  const reason = typeof entry.reason === 'string' ? entry.reason : '';
  return `Couldn't load ${entry.id}: ${entry.status}: ${reason}`;
}

// Opens a chip in its own window; a window that cannot open shows the chip
// here instead.
export async function openChipWindow(entry: InstalledChip, onInline: (id: string) => void): Promise<void> {
  // Taken before any await: the press that opened the chip must still count.
  const genie = windowLaunchRequest();
  try {
    await api.chipWindowOpen({ chipId: entry.id, title: chipLabel(entry), route: null, genie });
  } catch (error) {
    console.warn('chip window failed; opening inline', error);
    onInline(entry.id);
  }
}

function InlineChip({ entry }: { entry: InstalledChip }) {
  return (
    <section id="chip-inline" className="chip-inline" data-chip={entry.id}>
      <h1 className="chip-name">{chipLabel(entry)}</h1>
      <div id="chip-route" className="chip-route" data-route="" />
      <ChipView chipId={entry.id} />
    </section>
  );
}

// One tile: opens its chip; its pin button and context menu pin it to the
// sidebar, and the menu also opens it in a window of its own.
function ChipTile({ entry, pinned, onOpen, failure, look }: {
  entry: InstalledChip; pinned: boolean; onOpen: (insist: boolean) => void; failure?: string; look: Presentation;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  const label = chipLabel(entry);
  return (
    <div className="chip-tile-wrap" data-chip-id={entry.id} data-tier={look.tier}>
      <Button ref={ref} className="chip-tile" data-chip-id={entry.id} onPress={() => onOpen(false)}
        onContextMenu={(e) => { e.preventDefault(); setMenu(true); }}>
        <TileIcon look={look} />
        <span className="chip-tile-name">{label}</span>
        {look.beta && <span className="chip-tile-beta">Beta</span>}
      </Button>
      {failure !== undefined && <p className="chip-failure chip-load-failure" data-chip-id={entry.id}>{`Couldn't load ${entry.id}: ${failure}`}</p>}
      <Button className="icon-button chip-pin" aria-label={pinned ? `Unpin ${label}` : `Pin ${label}`} aria-pressed={pinned}
        onPress={() => (pinned ? unpin(entry.id) : pin(entry.id))}>
        <Icon name="keep" />
      </Button>
      <Popover triggerRef={ref} isOpen={menu} onOpenChange={setMenu} placement="bottom start" className="popover">
        <Menu className="menu" aria-label={label} onAction={(key) => {
          if (key === 'window') onOpen(true);
          else if (key === 'pin') pin(entry.id);
          else unpin(entry.id);
        }}>
          {hasEngine() && <MenuItem id="window" className="menu-item">Open in new window</MenuItem>}
          {pinned
            ? <MenuItem id="unpin" className="menu-item">Unpin from navigation</MenuItem>
            : <MenuItem id="pin" className="menu-item">Pin to navigation</MenuItem>}
        </Menu>
      </Popover>
    </div>
  );
}

export function ChipsFrame({ openChip, onOpenInline }: { openChip: string | null; onOpenInline: (id: string) => void }) {
  const chips = useObservable(installedChips);
  const pins = useObservable(sidebarPins);
  const registry = useObservable(chipRegistry);
  const overrides = useObservable(chipOverrides);
  const team = useObservable(teamSession);
  const [query, setQuery] = useState('');
  const [adding, setAdding] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => recordPresses(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key === '/' && !(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable))) {
        e.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const open = (entry: InstalledChip, insist = false) => {
    if (hasEngine() && (insist || readKey(KEYS.chipsOpenIn) === 'window')) void openChipWindow(entry, onOpenInline);
    else onOpenInline(entry.id);
  };

  const inline = openChip ? chips.entries.find((e) => e.id === openChip || chipLabel(e) === openChip) : undefined;
  if (inline) return <InlineChip entry={inline} />;

  const q = query.trim().toLowerCase();
  const shown = chips.entries.filter((e) => !q || chipLabel(e).toLowerCase().includes(q) || e.id.includes(q));
  return (
    <div className="chips-frame">
      <div className="chips-toolbar">
        <SearchField className="search" value={query} onChange={setQuery} aria-label="Search chips">
          <Input ref={search} placeholder="Search chips  /" />
        </SearchField>
        {team.signedIn && <Button className="btn" onPress={() => setAdding(true)}>Add chips</Button>}
      </div>
      {adding && <AddChips onClose={() => setAdding(false)} />}
      {chips.state === 'loading' && <p className="empty">Loading your chips…</p>}
      {chips.state === 'error' && <p className="empty error" role="alert">Couldn't list the installed chips.</p>}
      {chips.state === 'ready' && chips.entries.length === 0 && (
        <p className="empty">No chips yet. Chips your company offers appear here once your server turns them on.</p>
      )}
      <div id="chip-tiles" className="chip-tiles" data-state={chips.state}>
        {shown.map((entry) => entry.status === 'ok' ? (
          <ChipTile key={entry.id} entry={entry} pinned={pins.includes(entry.id)} onOpen={(insist) => open(entry, insist)}
            failure={registry.failures[entry.id]}
            look={presentChip(registry.chips[entry.id]?.manifest ?? entry.manifest, overrides[entry.id])} />
        ) : (
          <p key={entry.id} className="chip-failure" data-chip-id={entry.id}>{failureText(entry)}</p>
        ))}
      </div>
    </div>
  );
}
