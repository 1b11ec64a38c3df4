import { describe, expect, it } from 'vitest';
import { offeredChips } from '../../src/chips/chip_catalog';

describe('the chips a server offers', () => {
  const cases: { name: string; answer: unknown; want: [string, boolean][] }[] = [
    { name: 'switched on and off, in catalog order',
      answer: { modules: [{ id: 'vault', enabled: true }, { id: 'hr', enabled: false }, { id: 'flow' }] },
      want: [['vault', true], ['hr', false], ['flow', false]] },
    { name: 'a chip the user may not use is not offered',
      answer: { modules: [{ id: 'payroll', enabled: true, available: false }, { id: 'hr', available: true }] },
      want: [['hr', false]] },
    { name: 'only a literal true switches a chip on', answer: { modules: [{ id: 'hr', enabled: 'true' }] }, want: [['hr', false]] },
    { name: 'entries without an id, and repeats, are left out',
      answer: { modules: [null, 7, { enabled: true }, { id: '' }, { id: 'hr', enabled: true }, { id: 'hr' }] },
      want: [['hr', true]] },
    { name: 'an answer without a module list offers nothing', answer: { modules: 'all' }, want: [] },
    { name: 'no answer offers nothing', answer: null, want: [] },
  ];
  it.each(cases)('$name', (c) => {
    expect(offeredChips(c.answer).map((o) => [o.id, o.enabled])).toEqual(c.want);
  });
});
