import { afterEach, expect, it } from 'vitest';
import { buildCaps } from '../../src/plugin/sdk/caps';
import { installBridge, removeBridge } from '../fake_bridge';

afterEach(() => removeBridge());

it('hands the paths of each drop with files to every listener, through one subscription', () => {
  const bridge = installBridge();
  const files = buildCaps().files as { onFileDrop: (l: (paths: string[]) => void) => () => void };
  const first: string[][] = [];
  const second: string[][] = [];
  const stopFirst = files.onFileDrop((p) => first.push(p));
  files.onFileDrop((p) => second.push(p));
  expect(bridge.listenerCount('drag-drop')).toBe(1);

  // The shell's payloads as the window sends them.
  bridge.emit('drag-drop', { type: 'enter', position: { x: 1, y: 2 } });
  bridge.emit('drag-drop', { type: 'over', position: { x: 3, y: 4 } });
  bridge.emit('drag-drop', { type: 'drop', paths: [], position: { x: 3, y: 4 } });
  bridge.emit('drag-drop', { type: 'leave' });
  expect(first).toEqual([]);
  bridge.emit('drag-drop', { type: 'drop', paths: ['/home/ana/plate one.png', '/tmp/b.txt'], position: { x: 5, y: 6 } });
  expect(first).toEqual([['/home/ana/plate one.png', '/tmp/b.txt']]);
  expect(second).toEqual(first);

  stopFirst();
  bridge.emit('drag-drop', { type: 'drop', paths: ['/c.exr'], position: { x: 0, y: 0 } });
  expect(first).toHaveLength(1);
  expect(second).toEqual([['/home/ana/plate one.png', '/tmp/b.txt'], ['/c.exr']]);
});
