// The settings that chips offer, one card per view, each drawn by its chip
// (for an installed chip inline in a frame of that chip's own).
import { chipLabel, installedChips } from '../chips/installed_chips';
import { ChipBoundary } from '../plugin/chip_boundary';
import { settingsViewsOf, type ChipSettingsView } from '../plugin/chip_settings';
import { chipRegistry } from '../plugin/registry';
import { useObservable } from '../session/use_observable';

export const CHIPS_GROUP = {
  id: 'chips', label: 'Chips', summary: 'Settings your chips offer', subtitle: 'What the chips you use let you set.', icon: 'extension',
} as const;

export interface ChipSettings {
  chipId: string;
  label: string;
  manifest: Record<string, unknown>;
  views: ChipSettingsView[];
}

// The chips shown among the person's chips that offer settings views, in
// the order of that list.
export function useChipSettings(): ChipSettings[] {
  const chips = useObservable(installedChips);
  const registry = useObservable(chipRegistry);
  const out: ChipSettings[] = [];
  for (const entry of chips.entries) {
    const chip = registry.chips[entry.id];
    if (entry.status !== 'ok' || !chip) continue;
    const views = settingsViewsOf(chip.module.settingsViews);
    if (views.length > 0) out.push({ chipId: entry.id, label: chipLabel(entry), manifest: chip.manifest, views });
  }
  return out;
}

export const chipSettingId = (chipId: string, viewId: string) => `chip-${chipId}-${viewId}`;

export function ChipSettingsCards({ list }: { list: ChipSettings[] }) {
  return (
    <>
      {list.flatMap((c) => c.views.map((v) => {
        const id = chipSettingId(c.chipId, v.id);
        return (
          <section key={id} className="setting-card chip-setting-card" id={`setting-${id}`} data-item={id}
            data-chip-settings={c.chipId} aria-labelledby={`setting-${id}-title`}>
            <h3 className="setting-title" id={`setting-${id}-title`}>{`${c.label} › ${v.title}`}</h3>
            {v.description && <p className="muted">{v.description}</p>}
            <ChipBoundary chipId={c.chipId}><v.View chipId={c.chipId} manifest={c.manifest} /></ChipBoundary>
          </section>
        );
      }))}
    </>
  );
}
