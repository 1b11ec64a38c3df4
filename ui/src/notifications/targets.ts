// Where a notification leads: a chip at a route, a core surface, or an
// https address; notifications without a valid target get one derived from
// what they refer to.

export type Target =
  | { kind: 'chip'; chipId: string; route?: string }
  | { kind: 'core'; surface: CoreSurface; route?: string }
  | { kind: 'url'; url: string };

export const CORE_SURFACES = ['support', 'settings', 'companyAdmin', 'profile', 'home'] as const;
export type CoreSurface = (typeof CORE_SURFACES)[number];

export const CHIP_ID = /^[a-z0-9][a-z0-9_-]{0,63}$/;

function routeOk(route: unknown): boolean {
  return route === undefined || route === null || (typeof route === 'string' && route.length <= 500);
}

// The target as given when it passes the rule (an empty route dropped), else null.
export function validTarget(value: unknown): Target | null {
  if (!value || typeof value !== 'object') return null;
  const t = value as { kind?: unknown; chipId?: unknown; surface?: unknown; route?: unknown; url?: unknown };
  const withRoute = <T extends object>(base: T): T => (typeof t.route === 'string' && t.route !== '' ? { ...base, route: t.route } : base);
  if (t.kind === 'chip' && typeof t.chipId === 'string' && CHIP_ID.test(t.chipId) && routeOk(t.route)) {
    return withRoute<Target>({ kind: 'chip', chipId: t.chipId });
  }
  if (t.kind === 'core' && typeof t.surface === 'string' && (CORE_SURFACES as readonly string[]).includes(t.surface) && routeOk(t.route)) {
    return withRoute<Target>({ kind: 'core', surface: t.surface as CoreSurface });
  }
  if (t.kind === 'url' && typeof t.url === 'string' && t.url.startsWith('https://') && t.url.length <= 2000) {
    return { kind: 'url', url: t.url };
  }
  return null;
}

export interface TargetSource {
  target?: unknown;
  refKind?: unknown;
  refId?: unknown;
  kind?: unknown;
  actionSurface?: unknown;
  pluginId?: unknown;
}

export function notificationTarget(item: TargetSource): Target {
  const own = validTarget(item.target);
  if (own) return own;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const action = text(item.actionSurface);
  if (item.refKind === 'support_ticket') return { kind: 'core', surface: 'support', route: `ticket/${text(item.refId)}` };
  if (item.refKind === 'account') return { kind: 'core', surface: 'companyAdmin' };
  if (item.refKind === 'settings' || item.kind === 'settings' || action.startsWith('settings:')) {
    const rest = action.startsWith('settings:') ? action.slice('settings:'.length) : '';
    return { kind: 'core', surface: 'settings', route: rest || 'integrations' };
  }
  const chip = text(item.pluginId) || text(item.refKind);
  if (CHIP_ID.test(chip)) {
    const route = action || text(item.refId);
    return route ? { kind: 'chip', chipId: chip, route } : { kind: 'chip', chipId: chip };
  }
  return { kind: 'core', surface: 'home' };
}

export function iconOf(kind: unknown): string {
  const k = typeof kind === 'string' ? kind : '';
  if (k.startsWith('timeoff')) return 'calendar';
  if (k.startsWith('perf')) return 'star';
  if (k.startsWith('payslip')) return 'briefcase';
  if (k.startsWith('incident')) return 'shield';
  if (k.startsWith('feedback')) return 'chat';
  if (k === 'settings') return 'link';
  return 'bell';
}
