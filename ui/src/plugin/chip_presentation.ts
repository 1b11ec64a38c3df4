// The catalog's overrides of how a chip looks: an image icon from the
// cloud's art store, or an icon name; the tile's tier; the beta flag. The
// chip's own icons and tier (from its manifest) stay beneath them.
import { Observable } from '../session/observable';
import type { Catalog } from './catalog';

export type Tier = 'std' | 'mega' | 'giga';

export interface ChipOverride {
  icon?: string;       // an icon name, or "img:" + chip id for an image icon
  imageUrl?: string;   // the address behind an "img:" icon
  tier?: Tier;
  beta?: boolean;
}

const ICON_PATH = /^icons\/[a-z0-9_-]+\/[0-9a-f]{64}\.(png|webp)$/;
const TIERS: readonly string[] = ['std', 'mega', 'giga'];
// Icon names of the bundled icon font: lower-case words joined by "_".
const ICON_NAME = /^[a-z][a-z0-9_]*$/;

export function isKnownIcon(name: unknown): name is string {
  return typeof name === 'string' && ICON_NAME.test(name);
}

// The overrides of the catalog last applied, by chip id.
export const chipOverrides = new Observable<Record<string, ChipOverride>>({});

export function artUrl(cloudUrl: string, path: string): string {
  return `${cloudUrl.replace(/\/+$/, '')}/storage/v1/object/public/platform-art/${path.split('/').map(encodeURIComponent).join('/')}`;
}

export function catalogOverrides(catalog: Catalog | null, opts: { cloudMode: boolean; cloudUrl: string }): Record<string, ChipOverride> {
  const out: Record<string, ChipOverride> = {};
  for (const m of catalog?.modules ?? []) {
    const team = m.teamConfig && typeof m.teamConfig === 'object' ? m.teamConfig : {};
    const o: ChipOverride = {};
    if (typeof m.iconPath === 'string' && ICON_PATH.test(m.iconPath) && opts.cloudUrl !== '') {
      o.icon = `img:${m.id}`;
      o.imageUrl = artUrl(opts.cloudUrl, m.iconPath);
    } else if (opts.cloudMode) {
      if (isKnownIcon(m.icon)) o.icon = m.icon;
    } else if (isKnownIcon(team.icon)) {
      o.icon = team.icon;
    }
    if (typeof team.tier === 'string' && TIERS.includes(team.tier)) o.tier = team.tier as Tier;
    if (typeof team.beta === 'boolean') o.beta = team.beta;
    if (Object.keys(o).length > 0) out[m.id] = o;
  }
  return out;
}

export interface Presentation {
  icon: string;
  imageUrl: string | null;
  tier: string;
  beta: boolean;
}

// What a tile shows: the override over the manifest's own tile and icon.
export function presentChip(manifest: Record<string, unknown> | undefined, o: ChipOverride | undefined): Presentation {
  const surfaces = manifest?.surfaces && typeof manifest.surfaces === 'object' ? manifest.surfaces as Record<string, unknown> : {};
  const tile = surfaces.tile && typeof surfaces.tile === 'object' ? surfaces.tile as Record<string, unknown> : {};
  const own = typeof tile.icon === 'string' ? tile.icon : typeof manifest?.icon === 'string' ? manifest.icon : '';
  return {
    icon: o?.icon ?? own,
    imageUrl: o?.imageUrl ?? null,
    tier: o?.tier ?? (typeof tile.tier === 'string' ? tile.tier : 'std'),
    beta: o?.beta ?? false,
  };
}
