// The Chips view's grid: a tile per active chip with a category filter, a
// sort, search ("/" focuses it) and arrow-key moves between tiles; tiles
// of chips the server turned on but this page has not loaded yet; and the
// one-time question before a chip of the largest tier opens.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  Button, Dialog, Heading, Input, Menu, MenuItem, MenuTrigger, Modal, ModalOverlay, Popover, SearchField,
} from 'react-aria-components';
import { pin, sidebarPins, unpin } from '../../chips/sidebar_pins';
import {
  ALL_CATEGORIES, SORTS, categoriesOf, categoryOf, filterTiles, moveIndex, needsGigaAck, orderOf, recordGigaAck,
  sortTiles, type GridTile, type SortKey,
} from '../../chips/chip_grid';
import { chipLabel, installedChips, type InstalledChip } from '../../chips/installed_chips';
import { hasEngine, shellHasWindows } from '../../engine/ipc';
import { chipOverrides, isKnownIcon, presentChip, type Presentation } from '../../plugin/chip_presentation';
import { pendingList } from '../../plugin/catalog_sync';
import { chipRegistry } from '../../plugin/registry';
import { useObservable } from '../../session/use_observable';
import { teamSession } from '../../session/team_server';
import { openCore } from '../../shell/open_core';
import { Icon } from '../../ui/Icon';
import { AddChips } from './AddChips';
import '../../styles/chip_grid.css';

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

interface Tile extends GridTile {
  entry: InstalledChip;
  look: Presentation;
  failure?: string;
}

// One tile: opens its chip; its pin button and context menu pin it to the
// sidebar, and the menu also opens it in a window of its own.
function ChipTile({ tile, pinned, onOpen, onKeyDown }: {
  tile: Tile; pinned: boolean; onOpen: (insist: boolean) => void; onKeyDown: (e: KeyboardEvent) => void;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  const { entry, look, label, failure } = tile;
  return (
    <div className="chip-tile-wrap" data-chip-id={entry.id} data-tier={look.tier} data-category={tile.category}>
      <Button ref={ref} className="chip-tile" data-chip-id={entry.id} onPress={() => onOpen(false)} onKeyDown={onKeyDown}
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
          {shellHasWindows() && <MenuItem id="window" className="menu-item">Open in new window</MenuItem>}
          {pinned
            ? <MenuItem id="unpin" className="menu-item">Unpin from navigation</MenuItem>
            : <MenuItem id="pin" className="menu-item">Pin to navigation</MenuItem>}
        </Menu>
      </Popover>
    </div>
  );
}

function failureText(entry: InstalledChip): string {
  const reason = typeof entry.reason === 'string' ? entry.reason : '';
  return `Couldn't load ${entry.id}: ${entry.status}: ${reason}`;
}

// Asked once per chip before a chip of the largest tier first opens.
function GigaAck({ label, onAnswer }: { label: string; onAnswer: (open: boolean) => void }) {
  return (
    <ModalOverlay className="overlay" isOpen isDismissable onOpenChange={(open) => { if (!open) onAnswer(false); }}>
      <Modal className="modal">
        <Dialog className="card picker giga-ack" aria-labelledby="giga-ack-title" role="alertdialog">
          <Heading slot="title" id="giga-ack-title" className="title">{`Open ${label}?`}</Heading>
          <p className="muted">{`${label} is one of the largest chips: it takes more memory and may take a while to open. You're asked this once.`}</p>
          <div className="actions">
            <Button className="btn" onPress={() => onAnswer(false)}>Not now</Button>
            <Button className="btn primary" autoFocus onPress={() => onAnswer(true)}>Open</Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

export function ChipGrid({ onOpen }: { onOpen: (entry: InstalledChip, insist: boolean) => void }) {
  const chips = useObservable(installedChips);
  const pins = useObservable(sidebarPins);
  const registry = useObservable(chipRegistry);
  const overrides = useObservable(chipOverrides);
  const pending = useObservable(pendingList);
  const team = useObservable(teamSession);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState(ALL_CATEGORIES);
  const [sort, setSort] = useState<SortKey>('default');
  const [adding, setAdding] = useState(false);
  const [asking, setAsking] = useState<{ tile: Tile; insist: boolean } | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (e.key === '/' && !(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable))) {
        e.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const tiles: Tile[] = chips.entries.filter((e) => e.status === 'ok').map((entry) => {
    const manifest = registry.chips[entry.id]?.manifest ?? entry.manifest;
    const look = presentChip(manifest, overrides[entry.id]);
    const failure = registry.failures[entry.id];
    return {
      id: entry.id, label: chipLabel(entry), category: categoryOf(manifest), tier: look.tier, order: orderOf(manifest),
      entry, look, ...(failure !== undefined ? { failure } : {}),
    };
  });
  const categories = categoriesOf(tiles);
  const chosen = category === ALL_CATEGORIES || categories.includes(category) ? category : ALL_CATEGORIES;
  const shown = sortTiles(filterTiles(tiles, chosen, query), sort);
  const broken = chips.entries.filter((e) => e.status !== 'ok');
  const waiting = pending.filter((id) => !chips.entries.some((e) => e.id === id));

  const open = (tile: Tile, insist: boolean) => {
    if (needsGigaAck(tile.id, tile.tier)) setAsking({ tile, insist });
    else onOpen(tile.entry, insist);
  };
  const moveFrom = (index: number) => (e: KeyboardEvent) => {
    const buttons = Array.from(grid.current?.querySelectorAll<HTMLElement>('.chip-tile[data-chip-id]') ?? []);
    const boxes = buttons.map((b) => {
      const r = b.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width };
    });
    const to = moveIndex(e.key, index, boxes);
    if (to === null) return;
    e.preventDefault();
    buttons[to]?.focus();
  };

  return (
    <div className="chips-frame">
      <div className="chips-toolbar">
        <SearchField className="search" value={query} onChange={setQuery} aria-label="Search chips">
          <Input ref={search} placeholder="Search chips  /" />
        </SearchField>
        <MenuTrigger>
          <Button className="btn chips-sort">{`Sort: ${SORTS.find((s) => s.id === sort)?.label ?? ''}`}</Button>
          <Popover className="popover" placement="bottom end">
            <Menu className="menu" aria-label="Sort chips" selectionMode="single" selectedKeys={[sort]}
              onAction={(k) => setSort(String(k) as SortKey)}>
              {SORTS.map((s) => <MenuItem key={s.id} id={s.id} className="menu-item">{s.label}</MenuItem>)}
            </Menu>
          </Popover>
        </MenuTrigger>
        {team.signedIn && <Button className="btn" onPress={() => setAdding(true)}>Add chips</Button>}
      </div>
      {categories.length > 1 && (
        <div className="chip-categories" role="group" aria-label="Category">
          {[ALL_CATEGORIES, ...categories].map((c) => (
            <Button key={c} className="chip-category" data-category={c} aria-pressed={chosen === c} onPress={() => setCategory(c)}>
              {c === ALL_CATEGORIES ? 'All' : c}
            </Button>
          ))}
        </div>
      )}
      {adding && <AddChips onClose={() => setAdding(false)} />}
      {chips.state === 'loading' && <p className="empty">Loading your chips…</p>}
      {chips.state === 'error' && <p className="empty error" role="alert">Couldn't list the installed chips.</p>}
      {chips.state === 'ready' && chips.entries.length === 0 && waiting.length === 0 && (
        <p className="empty">No chips yet. Chips your company offers appear here once your server turns them on.</p>
      )}
      {chips.state === 'ready' && tiles.length > 0 && shown.length === 0 && (
        <p className="empty">No chip matches. Try another category or search.</p>
      )}
      <div id="chip-tiles" className="chip-tiles" data-state={chips.state} ref={grid}>
        {shown.map((tile, i) => (
          <ChipTile key={tile.id} tile={tile} pinned={pins.includes(tile.id)} onOpen={(insist) => open(tile, insist)}
            onKeyDown={moveFrom(i)} />
        ))}
        {chosen === ALL_CATEGORIES && !query.trim() && waiting.map((id) => (
          <div key={id} className="chip-tile-wrap chip-pending" data-chip-id={id} aria-busy="true">
            <div className="chip-tile" role="img" aria-label={`${id}: Waiting for server…`}>
              <ChipGlyph />
              <span className="chip-tile-name">{id}</span>
              <span className="chip-tile-note">Waiting for server…</span>
            </div>
          </div>
        ))}
        {broken.map((entry) => <p key={entry.id} className="chip-failure" data-chip-id={entry.id}>{failureText(entry)}</p>)}
      </div>
      {hasEngine() && (
        <p className="chips-local muted">
          {'Have a chip file? '}
          <Button className="link" onPress={() => openCore('settings', 'localchips')}>Settings › Local chips</Button>
        </p>
      )}
      {asking && (
        <GigaAck label={asking.tile.label} onAnswer={(yes) => {
          const { tile, insist } = asking;
          setAsking(null);
          if (!yes) return;
          recordGigaAck(tile.id);
          onOpen(tile.entry, insist);
        }} />
      )}
    </div>
  );
}
