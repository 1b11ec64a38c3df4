import { afterEach, describe, expect, it } from 'vitest';
import { closeChipWindows } from '../../src/shell/chip_windows';
import { purgeHomeLayouts, switchCompany, switchingTo } from '../../src/session/company_switch';

afterEach(() => {
  localStorage.clear();
  switchingTo.set(null);
});

describe('closing chip windows', () => {
  it('closes only the chip windows and goes on past failures', async () => {
    const closed: string[] = [];
    const labels = await closeChipWindows({
      list: async () => ['main', 'pluginwin-flow', { label: 'pluginwin-hr' }, 'novra-genie'],
      close: async (l) => {
        closed.push(l);
        if (l === 'pluginwin-flow') throw new Error('refused');
      },
    }, () => true);
    expect(labels).toEqual(['pluginwin-flow', 'pluginwin-hr']);
    expect(closed).toEqual(['pluginwin-flow', 'pluginwin-hr']);
  });

  it('does nothing outside the shell, and nothing when the list fails', async () => {
    let asked = 0;
    const ops = { list: async () => { asked++; throw new Error('no'); }, close: async () => undefined };
    expect(await closeChipWindows(ops, () => false)).toEqual([]);
    expect(asked).toBe(0);
    expect(await closeChipWindows(ops, () => true)).toEqual([]);
    expect(asked).toBe(1);
  });
});

describe('switching company', () => {
  it('shows the splash, then closes the windows, purges the layouts and reloads, in that order', async () => {
    localStorage.setItem('novra.home.layout.ana', '{}');
    localStorage.setItem('novra.home.layout.ben', 'null');
    localStorage.setItem('novra.metro.theme', 'dark');
    const order: string[] = [];
    await switchCompany('org-2', 'Lumen', {
      choose: async (id) => { order.push(`choose ${id} ${switchingTo.get()}`); },
      closeWindows: async () => { order.push('close'); },
      purge: () => { purgeHomeLayouts(); order.push('purge'); },
      reload: () => { order.push('reload'); },
    });
    expect(order).toEqual(['choose org-2 Lumen', 'close', 'purge', 'reload']);
    expect(localStorage.getItem('novra.home.layout.ana')).toBeNull();
    expect(localStorage.getItem('novra.home.layout.ben')).toBeNull();
    expect(localStorage.getItem('novra.metro.theme')).toBe('dark');
  });

  it('a refused switch hides the splash and keeps windows and layouts', async () => {
    localStorage.setItem('novra.home.layout.ana', '{}');
    const order: string[] = [];
    await expect(switchCompany('org-2', 'Lumen', {
      choose: async () => { throw new Error('pg:42501: not a member'); },
      closeWindows: async () => { order.push('close'); },
      purge: () => order.push('purge'),
      reload: () => order.push('reload'),
    })).rejects.toThrow('not a member');
    expect(order).toEqual([]);
    expect(switchingTo.get()).toBeNull();
    expect(localStorage.getItem('novra.home.layout.ana')).toBe('{}');
  });
});
