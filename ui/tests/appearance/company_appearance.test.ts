import { afterEach, describe, expect, it, vi } from 'vitest';
import { CompanyAppearanceFollower, takeAppearance } from '../../src/appearance/company_appearance';

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

const answer = (revision: number, companyRevision = 0, extra: Record<string, unknown> = {}) =>
  ({ backgrounds: [{ id: 'studio', path: 'https://cdn/s.jpg', label: 'Studio' }], revision, company: { mode: 'photo', revision: companyRevision }, ...extra });

describe('company appearance revisions', () => {
  it('resets a chosen company background to the default once, when a newer revision arrives', () => {
    const setPhoto = vi.fn((v: string | null) => (v === null ? localStorage.removeItem('novra.metro.backgroundPhoto') : localStorage.setItem('novra.metro.backgroundPhoto', v)));
    takeAppearance('org1', answer(1), setPhoto);
    expect(setPhoto).not.toHaveBeenCalled();
    localStorage.setItem('novra.metro.backgroundPhoto', 'bg:studio');
    takeAppearance('org1', answer(1), setPhoto);
    expect(setPhoto).not.toHaveBeenCalled();
    takeAppearance('org1', answer(2), setPhoto);
    expect(setPhoto).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('novra.metro.backgroundPhoto')).toBeNull();
    localStorage.setItem('novra.metro.backgroundPhoto', 'lamp');
    takeAppearance('org1', answer(2), setPhoto);
    expect(setPhoto).toHaveBeenCalledTimes(1);
    // The company's own revision counts per company.
    takeAppearance('org1', answer(2, 5), setPhoto);
    expect(setPhoto).toHaveBeenCalledTimes(2);
    expect(JSON.parse(localStorage.getItem('novra.metro.bgSeenRevision')!)).toEqual({ p: 2, c: { org1: 5 } });
    expect(JSON.parse(localStorage.getItem('novra.metro.bgAppearance')!).revision).toBe(2);
  });

  it('fetches at most once per ten minutes per company unless forced, and ignores failures', async () => {
    let now = 0;
    const fetch = vi.fn(async (org: string) => {
      if (org === 'broken') throw new Error('offline');
      return answer(1);
    });
    const f = new CompanyAppearanceFollower({ fetch, now: () => now }, () => {}, () => {});
    await f.refresh('org1');
    await f.refresh('org1');
    now = 9 * 60_000;
    await f.refresh('org1');
    expect(fetch).toHaveBeenCalledTimes(1);
    await f.refresh('org1', true);
    now = 20 * 60_000;
    await f.refresh('org1');
    expect(fetch).toHaveBeenCalledTimes(3);
    localStorage.setItem('novra.metro.bgAppearance', '"kept"');
    await f.refresh('broken');
    expect(localStorage.getItem('novra.metro.bgAppearance')).toBe('"kept"');
    await f.refresh('broken');
    expect(fetch).toHaveBeenCalledTimes(5);
    f.stop();
  });

  it('applies the choice again a second after a seasonal picture ends, and fetches anew', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    const fetch = vi.fn(async () => answer(1, 0, { light: 'https://cdn/xmas.jpg', light_until: 5000 }));
    const reapply = vi.fn();
    const f = new CompanyAppearanceFollower({ fetch, now: () => Date.now() }, () => {}, reapply);
    await f.refresh('org1');
    expect(reapply).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5999);
    expect(reapply).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(reapply).toHaveBeenCalledTimes(3);
    expect(fetch).toHaveBeenCalledTimes(2);
    f.stop();
  });
});
