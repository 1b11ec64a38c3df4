import { afterEach, describe, expect, it } from 'vitest';
import { GLASS_DEFAULTS } from '../../src/appearance/glass';
import { GlassLens, isChromium, LENS_ID } from '../../src/appearance/glass_lens';

afterEach(() => {
  document.getElementById(`${LENS_ID}-svg`)?.remove();
  document.documentElement.removeAttribute('style');
});

describe('the glass lens', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0', false],
  ])('%s is Chromium: %j', (userAgent, yes) => {
    expect(isChromium({ userAgent })).toBe(yes);
  });

  it('makes the map again only when the rim changes, and writes the rest of the tuning each time', () => {
    const made: string[] = [];
    const lens = new GlassLens(document, (t) => {
      made.push(`${t.rimStart}`);
      return 'data:image/png;base64,AA==';
    });
    lens.apply(GLASS_DEFAULTS);
    lens.apply({ ...GLASS_DEFAULTS, scale: 30, noiseMix: 0.5 });
    expect(made).toEqual(['0.21']);
    const svg = document.getElementById(`${LENS_ID}-svg`)!;
    expect(svg.querySelector('feDisplacementMap')!.getAttribute('scale')).toBe('30');
    expect(svg.querySelector('feComposite')!.getAttribute('k3')).toBe('0.5');
    lens.apply({ ...GLASS_DEFAULTS, rimPower: 2 });
    expect(made).toEqual(['0.21', '0.21']);
    lens.apply({ ...GLASS_DEFAULTS, rimPower: 2, map: 'lens' });
    expect(made).toHaveLength(2);
    expect(svg.querySelector('feComposite')!.getAttribute('k3')).toBe('0');
    expect(document.documentElement.style.getPropertyValue('--glass-lens')).toBe(`url(#${LENS_ID})`);
    lens.remove();
    expect(document.getElementById(`${LENS_ID}-svg`)).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--glass-lens')).toBe('');
  });

  it('puts off for later only the last tuning asked for, and nothing once removed', () => {
    const made: number[] = [];
    const jobs: (() => void)[] = [];
    const lens = new GlassLens(document, (t) => {
      made.push(t.rimPower);
      return `data:image/png;base64,${t.rimPower}`;
    }, (job) => jobs.push(job));
    lens.apply(GLASS_DEFAULTS);
    lens.apply({ ...GLASS_DEFAULTS, rimPower: 2, scale: 30 });
    expect(document.getElementById(`${LENS_ID}-svg`)).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--glass-lens')).toBe('');
    expect(jobs).toHaveLength(1);
    for (const job of jobs.splice(0)) job();
    const svg = document.getElementById(`${LENS_ID}-svg`)!;
    expect(made).toEqual([2]);
    expect(svg.querySelector('feImage')!.getAttribute('href')).toBe('data:image/png;base64,2');
    expect(svg.querySelector('feDisplacementMap')!.getAttribute('scale')).toBe('30');
    expect(document.documentElement.style.getPropertyValue('--glass-lens')).toBe(`url(#${LENS_ID})`);
    lens.apply({ ...GLASS_DEFAULTS, rimPower: 3 });
    lens.remove();
    for (const job of jobs.splice(0)) job();
    expect(made).toEqual([2]);
    expect(document.getElementById(`${LENS_ID}-svg`)).toBeNull();
  });
});
