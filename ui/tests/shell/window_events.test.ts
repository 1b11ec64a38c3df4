import { afterEach, describe, expect, it } from 'vitest';
import { emitWindowEvent, onWindowEvent } from '../../src/shell/window_events';

const stops: (() => void)[] = [];
afterEach(() => {
  for (const s of stops.splice(0)) s();
});

describe('the page\u2019s window events', () => {
  it('hands each listener the detail its sender gave, until it stops', () => {
    const got: unknown[] = [];
    const stop = onWindowEvent('novra:open-chip-plugin', (d) => got.push(d.pluginId));
    stops.push(onWindowEvent('novra:open-profile', (section) => got.push(section ?? 'no section')));
    emitWindowEvent('novra:open-chip-plugin', { pluginId: 'hr' });
    emitWindowEvent('novra:open-profile', 'security');
    emitWindowEvent('novra:open-profile');
    stop();
    emitWindowEvent('novra:open-chip-plugin', { pluginId: 'flow' });
    expect(got).toEqual(['hr', 'security', 'no section']);
  });

  // Chip modules share the page and can send these by hand.
  it.each([
    ['novra:open-chip', undefined, []],
    ['novra:open-chip', 42, []],
    ['novra:open-chip', 'Flow board', ['Flow board']],
    ['novra:open-chip-plugin', { pluginId: 7 }, []],
    ['novra:open-chip-plugin', 'hr', []],
    ['novra:session-set', { key: 'k', extra: 1 }, [{ key: 'k' }]],
    ['novra:session-set', null, []],
    ['novra:open-profile', 12, [undefined]],
    ['novra:nav-home', 'anything', [undefined]],
  ] as const)('%s with detail %j reaches listeners as %j', (name, detail, want) => {
    const got: unknown[] = [];
    stops.push(onWindowEvent(name, (d: unknown) => got.push(d)));
    window.dispatchEvent(new CustomEvent(name, { detail }));
    expect(got).toEqual(want);
  });
});
