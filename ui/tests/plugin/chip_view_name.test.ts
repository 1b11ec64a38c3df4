import { describe, expect, it } from 'vitest';
import { chipName } from '../../src/chip_view';

describe("a chip window's title", () => {
  it.each([
    [{ id: 'tally', manifest: { label: 'Tally' } }, 'Tally'],
    [{ id: 'tally', manifest: { label: '  ', name: 'Old Tally' } }, 'Old Tally'],
    [{ id: 'tally', manifest: { label: ' Tally ', name: 'Old Tally' } }, 'Tally'],
    [{ id: 'tally', manifest: {} }, 'tally'],
    [null, 'tally'],
  ])('of %j is %s, as its tile is labelled', (entry, title) => {
    expect(chipName(entry, 'tally')).toBe(title);
  });
});
