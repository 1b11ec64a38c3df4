// Government form maps: where each value of a person or company record goes
// on a form's pages, in points with y measured down from the top edge. The
// maps are data modules of their own, loaded the first time a form is used.
export interface FormPage {
  w: number;
  h: number;
}

export interface Transform {
  upper?: boolean;
  date?: string;
  money?: boolean;
  digits?: boolean;
  last?: number;
  constant?: string;
}

interface ItemBase {
  id: string;
  key: string;
  page: number;
  x: number;
  y: number;
  transform?: Transform;
  if?: { key: string; equals: unknown };
}

export type FormItem =
  | (ItemBase & { kind: 'text'; w?: number; align?: 'center' | 'right' })
  | (ItemBase & { kind: 'comb'; cells: number; pitch?: number; boxes?: number[]; skip?: number[] })
  | (ItemBase & { kind: 'check'; when: unknown; size?: number; mark?: string })
  | (ItemBase & { kind: 'repeat'; rows?: number; rowHeight: number; items: FormItem[] });

export interface FormMap {
  format: 1;
  pages: FormPage[];
  items: FormItem[];
}

// The page a form without a map reads as.
export const EMPTY_FORM: FormMap = { format: 1, pages: [{ w: 595, h: 842 }], items: [] };

export interface Box {
  id: string;
  page: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

const FIELD_HEIGHT = 14;
const CHECK_SIZE = 10;

// One box per place a value is written, in page points. Every box is
// centred on its item's y; a text box's x is its left edge, or its centre or
// right edge by its alignment.
export function itemBoxes(items: readonly FormItem[], prefix = '', dy = 0): Box[] {
  return items.flatMap((item): Box[] => {
    const id = prefix + item.id;
    const y = item.y + dy;
    switch (item.kind) {
      case 'text': {
        const w = item.w ?? 120;
        const left = item.align === 'center' ? item.x - w / 2 : item.align === 'right' ? item.x - w : item.x;
        return [{ id, page: item.page, left, top: y - FIELD_HEIGHT / 2, width: w, height: FIELD_HEIGHT }];
      }
      case 'comb': {
        const pitch = item.pitch ?? 14;
        const skip = new Set(item.skip ?? []);
        const centres = item.boxes ?? Array.from({ length: item.cells }, (_, n) => item.x + (n + 0.5) * pitch);
        return centres.flatMap((cx, n) => (skip.has(n) ? [] : [{
          id: `${id}[${n}]`, page: item.page, left: cx - pitch / 2, top: y - FIELD_HEIGHT / 2, width: pitch, height: FIELD_HEIGHT,
        }]));
      }
      case 'check':
        return [{ id, page: item.page, left: item.x - CHECK_SIZE / 2, top: y - CHECK_SIZE / 2, width: CHECK_SIZE, height: CHECK_SIZE }];
      case 'repeat':
        return Array.from({ length: item.rows ?? 1 }, (_, r) =>
          itemBoxes(item.items.map((sub) => ({ ...sub, page: item.page })), `${id}[${r}].`, y + r * item.rowHeight)).flat();
    }
  });
}

export function valueAt(record: unknown, key: string): unknown {
  return key.split('.').reduce<unknown>((v, part) => (v && typeof v === 'object' ? (v as Record<string, unknown>)[part] : undefined), record);
}

function formatDate(value: unknown, layout: string): string {
  const d = typeof value === 'string' || typeof value === 'number' ? new Date(value) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return layout
    .replace('YYYY', pad(d.getUTCFullYear(), 4))
    .replace('YY', pad(d.getUTCFullYear() % 100))
    .replace('MM', pad(d.getUTCMonth() + 1))
    .replace('DD', pad(d.getUTCDate()));
}

// The text written for an item, or null when its condition does not hold.
export function fieldText(item: FormItem, record: unknown): string | null {
  if (item.if && valueAt(record, item.if.key) !== item.if.equals) return null;
  const t = item.transform ?? {};
  if (t.constant !== undefined) return t.constant;
  const value = valueAt(record, item.key);
  if (item.kind === 'check') return value === item.when ? item.mark ?? 'X' : '';
  if (value === undefined || value === null) return '';
  let text: string;
  if (t.date) text = formatDate(value, t.date);
  else if (t.money) text = Number(value).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  else text = String(value);
  if (t.digits) {
    text = text.replace(/\D/g, '');
    if (t.last !== undefined) text = text.slice(-t.last);
  }
  return t.upper ? text.toUpperCase() : text;
}
