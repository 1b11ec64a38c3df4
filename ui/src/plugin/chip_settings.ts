// A chip's settings views: what its module offers the settings screen, each
// {id, title, description?, View}. A chip running in a frame says only the
// id, title and description of each; its views stay in its frames.
import type { ComponentType } from 'react';

export interface SettingsViewInfo {
  id: string;
  title: string;
  description: string;
}

export interface ChipSettingsView extends SettingsViewInfo {
  View: ComponentType<Record<string, unknown>>;
}

const VIEW_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;
// A chip's list is the chip's own say: kept short and its texts bounded.
const MOST_VIEWS = 8;
const text = (v: unknown, most: number) => (typeof v === 'string' ? v.trim().slice(0, most) : '');

// The well-formed entries of a list, by id once each (the first wins).
export function settingsViewInfo(list: unknown): SettingsViewInfo[] {
  if (!Array.isArray(list)) return [];
  const out: SettingsViewInfo[] = [];
  for (const raw of list as unknown[]) {
    const e = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    const id = typeof e.id === 'string' ? e.id : '';
    const title = text(e.title, 80);
    if (!VIEW_ID.test(id) || title === '' || out.some((o) => o.id === id)) continue;
    out.push({ id, title, description: text(e.description, 300) });
    if (out.length === MOST_VIEWS) break;
  }
  return out;
}

const isComponent = (v: unknown) => typeof v === 'function' || (v !== null && typeof v === 'object' && '$$typeof' in v);

// The views of a module's `settingsViews` that the settings screen can show.
export function settingsViewsOf(value: unknown): ChipSettingsView[] {
  if (!Array.isArray(value)) return [];
  const views = value as Record<string, unknown>[];
  return settingsViewInfo(views.filter((v) => v !== null && typeof v === 'object' && isComponent(v.View))).map((info) => ({
    ...info, View: views.find((v) => v?.id === info.id)!.View as ChipSettingsView['View'],
  }));
}
