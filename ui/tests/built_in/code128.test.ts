import { describe, expect, it } from 'vitest';
import { BarcodeError, code128Bars, code128Symbols, code128Widths } from '../../../chips/_shared/code128';

// Bar and space widths as GNU barcode 0.99 draws them ("barcode -E -e code128
// -b TEXT", the widths comment without its leading quiet space).
const GNU_BARCODE: [string, string][] = [
  ['Wikipedia', '2112143113211421122412111421121112421122141412211421121211244212112331112'],
  ['AST-00042', '2112141113232131132133111221321231221131412122221121331132222331112'],
  ['12345678', '2112321122321311233311212411121331212331112'],
  ['Ab1234567z', '2112141113231214211232211131413121311131231411221141312141212141212331112'],
  ['1234', '2112321122321311231212412331112'],
  ['12345', '2112321122321311231141312132123111232331112'],
  ['X1234', '2112143311211131411122321311231132222331112'],
  ['LIC-2026-000123', '2112141321312313111313211221321131412212313212211141311221321131412122222221223121311212232331112'],
  ['0012ab', '2112322122221122321141311211241214211111432331112'],
  ['hello world!', '2112141224111122142211142211141341112122224211121341111212412211141412212221222222212331112'],
  ['~{|}', '2112141311414121211111431113413111412331112'],
];

describe('Code 128', () => {
  it.each(GNU_BARCODE)('draws %s as GNU barcode does', (text, widths) => {
    expect(code128Widths(text).join('')).toBe(widths);
  });

  it('checks with the weighted sum modulo 103', () => {
    // Start B 104, then "A" 33 and "B" 34: 104 + 33 + 2 × 34 = 205, 205 mod 103 = 102.
    expect(code128Symbols('AB')).toEqual([104, 33, 34, 102, 106]);
  });

  it('refuses what a label cannot hold', () => {
    expect(() => code128Symbols('')).toThrow(BarcodeError);
    expect(() => code128Symbols('tab\there')).toThrow('printable ASCII only');
    expect(() => code128Symbols('café')).toThrow(BarcodeError);
  });

  it('lays bars out after a quiet zone, 11 modules a symbol and 13 for the stop', () => {
    const { bars, modules } = code128Bars('AB');
    expect(modules).toBe(10 + 4 * 11 + 13 + 10);
    expect(bars[0]).toEqual({ x: 10, w: 2 });
    expect(bars).toHaveLength(4 * 3 + 4);
  });
});
