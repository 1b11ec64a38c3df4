// Closing every chip window (labels "pluginwin-…") through the shell's
// window operations. Used when the company changes under them; a window that
// cannot be listed or closed is left, nothing here fails.
import { shellOperation } from '../engine/api';
import { hasEngine } from '../engine/ipc';

export const CHIP_WINDOW_PREFIX = 'pluginwin-';

export interface WindowOps {
  list: () => Promise<unknown>;
  close: (label: string) => Promise<unknown>;
}

const shellWindows: WindowOps = {
  list: () => shellOperation('window', 'get_all_windows'),
  close: (label) => shellOperation('window', 'close', { label }),
};

// The labels of the windows asked to close.
export async function closeChipWindows(ops: WindowOps = shellWindows, inShell: () => boolean = hasEngine): Promise<string[]> {
  if (!inShell()) return [];
  let labels: unknown;
  try {
    labels = await ops.list();
  } catch {
    return [];
  }
  const names = Array.isArray(labels) ? labels.map((l) => (typeof l === 'string' ? l : (l as { label?: unknown })?.label)) : [];
  const chips = names.filter((l): l is string => typeof l === 'string' && l.startsWith(CHIP_WINDOW_PREFIX));
  await Promise.all(chips.map((l) => ops.close(l).catch(() => undefined)));
  return chips;
}
