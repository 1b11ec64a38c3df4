// The Chips view: the installed chips as tiles; a chip opens in its own
// window when the user prefers that, else inside this view.
import { useEffect } from 'react';
import { api } from '../../engine/api';
import { hasEngine } from '../../engine/ipc';
import { chipLabel, installedChips, type InstalledChip } from '../../chips/installed_chips';
import { useObservable } from '../../session/use_observable';
import { KEYS } from '../../storage/keys';
import { readKey } from '../../storage/local_store';
import { recordPresses, windowLaunchRequest } from '../../window_launch';
import { ChipView } from '../../plugin/ChipView';
import { ChipGrid } from './ChipGrid';

// Opens a chip in its own window; a window that cannot open shows the chip
// here instead.
export async function openChipWindow(entry: InstalledChip, onInline: (id: string) => void, route: string | null = null): Promise<void> {
  // Taken before any await: the press that opened the chip must still count.
  const genie = windowLaunchRequest();
  try {
    await api.chipWindowOpen({ chipId: entry.id, title: chipLabel(entry), route, genie });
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

export function ChipsFrame({ openChip, onOpenInline }: { openChip: string | null; onOpenInline: (id: string) => void }) {
  const chips = useObservable(installedChips);
  useEffect(() => recordPresses(), []);

  const open = (entry: InstalledChip, insist = false) => {
    if (hasEngine() && (insist || readKey(KEYS.chipsOpenIn) === 'window')) void openChipWindow(entry, onOpenInline);
    else onOpenInline(entry.id);
  };

  const inline = openChip ? chips.entries.find((e) => e.id === openChip || chipLabel(e) === openChip) : undefined;
  if (inline) return <InlineChip entry={inline} />;
  return <ChipGrid onOpen={open} />;
}
