// The bus and schedule fan-outs: "pluginEvent" engine events carry either a
// bus message ("__novraBus") or a schedule firing ("__novraSchedule") for one
// chip; each goes to the listeners filed for it.
import { api } from '../../engine/api';
import { onEngineEventOf } from '../../engine/events';

type Listener = (payload: unknown) => void;

class FanOut {
  private readonly table = new Map<string, Set<Listener>>();
  private installed = false;
  private readonly member: string;
  private readonly keyOf: (chipId: string, message: unknown) => string;

  constructor(member: string, keyOf: (chipId: string, message: unknown) => string) {
    this.member = member;
    this.keyOf = keyOf;
  }

  add(key: string, listener: Listener): () => void {
    if (!this.installed) {
      this.installed = true;
      void onEngineEventOf('pluginEvent', (e) => {
        const payload = e.payload as Record<string, unknown> | null;
        if (!payload || typeof payload !== 'object' || !(this.member in payload)) return;
        const message = payload[this.member];
        for (const l of Array.from(this.table.get(this.keyOf(e.pluginId, message)) ?? [])) l(message);
      });
    }
    const set = this.table.get(key) ?? new Set<Listener>();
    set.add(listener);
    this.table.set(key, set);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.table.delete(key);
    };
  }

  count(key: string): number {
    return this.table.get(key)?.size ?? 0;
  }
}

const bus = new FanOut('__novraBus', (chipId, m) => `${chipId}\u0000${String((m as { topic?: unknown } | null)?.topic ?? '')}`);
const schedule = new FanOut('__novraSchedule', (chipId) => chipId);

// Bus topics subscribe in the program too; the last listener of a topic
// unsubscribes there.
export function subscribeBus(chipId: string, topic: string, listener: Listener): () => void {
  const key = `${chipId}\u0000${topic}`;
  const stop = bus.add(key, listener);
  api.caps.bus.subscribe({ pluginId: chipId, topic }).catch(() => {});
  return () => {
    stop();
    if (bus.count(key) === 0) api.caps.bus.unsubscribe({ pluginId: chipId, topic }).catch(() => {});
  };
}

export function onChipSchedule(chipId: string, listener: Listener): () => void {
  return schedule.add(chipId, listener);
}
