// The widgets of Home, who sees each, and the sizes each allows.
export type WidgetSize = 's' | 'm' | 'l';
export const SIZES: readonly WidgetSize[] = ['s', 'm', 'l'];
export const SIZE_LABELS: Record<WidgetSize, string> = { s: 'Small', m: 'Medium', l: 'Large' };
export const SIZE_WORDS: Record<WidgetSize, string> = { s: 'small', m: 'medium', l: 'large' };

export interface Audience {
  joiner: boolean;
  cloudAdmin: boolean;
  finance: boolean;
  hrOrLead: boolean;
}

export interface Widget {
  id: string;
  title: string;
  description: string;
  sizes: readonly WidgetSize[];
  size: WidgetSize;
  shownTo: (a: Audience) => boolean;
  // Order in a one-column dashboard without a layout of the user's own.
  rank: number;
}

const everyone = () => true;

export const WIDGETS: readonly Widget[] = [
  { id: 'welcome', title: 'Your welcome', description: 'Your onboarding journey: how far along you are and what is next.', sizes: ['m', 'l'], size: 'l', shownTo: (a) => a.joiner, rank: 0 },
  { id: 'setup', title: 'Getting started', description: 'Finish setting up your company, or pick up skipped steps.', sizes: ['m', 'l'], size: 'l', shownTo: (a) => a.cloudAdmin, rank: 0 },
  { id: 'filings', title: 'Upcoming filings', description: 'Your next tax and registry deadlines (reminders only).', sizes: ['m', 'l'], size: 'l', shownTo: (a) => a.cloudAdmin || a.finance, rank: 0 },
  { id: 'announcements', title: 'Announcements', description: 'Company updates — what needs your acknowledgement first.', sizes: ['s', 'm', 'l'], size: 'm', shownTo: everyone, rank: 2 },
  { id: 'whosin', title: "Who's in today", description: 'Who is in, remote, WFH or away — filter by status or team.', sizes: ['m', 'l'], size: 'm', shownTo: everyone, rank: 4 },
  { id: 'timeoff', title: 'My time off', description: 'Your balances and upcoming leave, and a quick way to request more.', sizes: ['s', 'm'], size: 's', shownTo: everyone, rank: 1 },
  { id: 'approvals', title: 'Approvals', description: 'Leave and WFH requests waiting for your decision.', sizes: ['s', 'm', 'l'], size: 's', shownTo: (a) => a.hrOrLead, rank: 3 },
  { id: 'calendar', title: 'Team calendar', description: 'Who is away this week or month, with holidays.', sizes: ['m', 'l'], size: 'm', shownTo: everyone, rank: 6 },
  { id: 'holidays', title: 'Upcoming holidays', description: 'The next public holidays in your region.', sizes: ['s', 'm'], size: 's', shownTo: everyone, rank: 5 },
  { id: 'chips', title: 'Your chips', description: 'Launch your active chips; pinned ones first.', sizes: ['s', 'm', 'l'], size: 'l', shownTo: everyone, rank: 7 },
];

export const widgetOf = (id: string): Widget | undefined => WIDGETS.find((w) => w.id === id);

// The allowed size nearest to the asked one by position in s, m, l; a tie
// goes to the smaller.
export function nearestSize(w: Widget, size: WidgetSize): WidgetSize {
  if (w.sizes.includes(size)) return size;
  const at = SIZES.indexOf(size);
  let best = w.sizes[0]!;
  for (const s of w.sizes) {
    const d = Math.abs(SIZES.indexOf(s) - at);
    const b = Math.abs(SIZES.indexOf(best) - at);
    if (d < b || (d === b && SIZES.indexOf(s) < SIZES.indexOf(best))) best = s;
  }
  return best;
}

// Columns a cell spans in a grid of `columns` columns.
export function spanOf(size: WidgetSize, columns: number): number {
  const span = size === 's' ? 1 : size === 'm' ? 2 : 3;
  return Math.min(span, columns);
}

export function columnsFor(width: number): { columns: number; gap: number } {
  if (width <= 759) return { columns: 1, gap: 14 };
  if (width <= 1149) return { columns: 2, gap: 18 };
  return { columns: 3, gap: 18 };
}

export const rankOf = (id: string): number => widgetOf(id)?.rank ?? 99;
