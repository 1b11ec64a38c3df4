// A chip's settings views as the settings screen takes them: the chip says
// what it offers, and only well-formed entries, each once, are shown.
import { describe, expect, it } from 'vitest';
import { settingsViewInfo, settingsViewsOf } from '../../src/plugin/chip_settings';

const View = () => null;

describe('chip settings views', () => {
  it.each([
    ['not a list', { id: 'a', title: 'A', View }, []],
    ['a well-formed view', [{ id: 'calendar', title: ' Calendar sync ', description: 'Yours', View }],
      [{ id: 'calendar', title: 'Calendar sync', description: 'Yours' }]],
    ['ids that are not lower-case words', [{ id: 'Bad id', title: 'x', View }, { id: '../x', title: 'x', View }, { id: '', title: 'x', View }], []],
    ['a blank title', [{ id: 'a', title: '   ', View }], []],
    ['the same id twice', [{ id: 'a', title: 'First', View }, { id: 'a', title: 'Second', View }], [{ id: 'a', title: 'First', description: '' }]],
  ])('%s', (_name, given, want) => {
    expect(settingsViewInfo(given)).toEqual(want);
  });

  it('bounds what a chip may put on the screen', () => {
    const many = Array.from({ length: 20 }, (_, i) => ({ id: `v${i}`, title: 'x'.repeat(500), description: 'y'.repeat(900), View }));
    const info = settingsViewInfo(many);
    expect(info).toHaveLength(8);
    expect(info[0]!.title).toHaveLength(80);
    expect(info[0]!.description).toHaveLength(300);
  });

  it('keeps a view only with a component to draw', () => {
    const views = settingsViewsOf([{ id: 'a', title: 'A', View }, { id: 'b', title: 'B', View: 'not a component' }, { id: 'c', title: 'C' }]);
    expect(views.map((v) => [v.id, v.View])).toEqual([['a', View]]);
  });
});
