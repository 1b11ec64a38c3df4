// The live-data registry: named domains of engine data that screens observe.
// Each fetch raises the domain's epoch; an answer of an older fetch is
// dropped, so the last fetch started always wins.
import { hasEngine } from './ipc';
import { onEngineEvent, type EngineEvent } from './events';
import { errorMessage } from './errors';

export type LiveStatus = 'mock' | 'loading' | 'live' | 'error';

export interface LiveState<T> {
  data: T;
  live: boolean;
  status: LiveStatus;
  error: string | null;
}

export interface DomainDefinition<T> {
  fetch: () => Promise<T>;
  mock: T;
  watch: readonly string[];
}

interface Domain<T> {
  def: DomainDefinition<T>;
  state: LiveState<T>;
  epoch: number;
  fetched: boolean;
  listeners: Set<(state: LiveState<T>) => void>;
}

export class LiveDataRegistry {
  private readonly domains = new Map<string, Domain<unknown>>();
  private eventsInstalled = false;
  private readonly inShell: () => boolean;

  constructor(inShell: () => boolean = hasEngine) {
    this.inShell = inShell;
  }

  register<T>(name: string, def: DomainDefinition<T>): void {
    if (this.domains.has(name)) return;
    this.domains.set(name, {
      def: def as DomainDefinition<unknown>,
      state: { data: def.mock, live: false, status: 'mock', error: null },
      epoch: 0,
      fetched: false,
      listeners: new Set(),
    });
  }

  private domain<T>(name: string): Domain<T> {
    const d = this.domains.get(name);
    if (!d) throw new Error(`data domain not registered: ${name}`);
    return d as Domain<T>;
  }

  getState<T>(name: string): LiveState<T> {
    return this.domain<T>(name).state;
  }

  subscribe<T>(name: string, listener: (state: LiveState<T>) => void): () => void {
    const d = this.domain<T>(name);
    d.listeners.add(listener);
    if (!this.eventsInstalled) {
      this.eventsInstalled = true;
      void onEngineEvent((event) => this.handleEvent(event));
    }
    if (this.inShell() && !d.fetched) void this.fetch(name);
    return () => d.listeners.delete(listener);
  }

  refresh(name: string): Promise<void> {
    this.domain(name);
    return this.inShell() ? this.fetch(name) : Promise.resolve();
  }

  mutateLocal<T>(name: string, change: (data: T) => T): void {
    const d = this.domain<T>(name);
    this.set(d, { ...d.state, data: change(d.state.data) });
  }

  private set<T>(d: Domain<T>, state: LiveState<T>): void {
    d.state = state;
    for (const l of Array.from(d.listeners)) l(state);
  }

  private async fetch(name: string): Promise<void> {
    const d = this.domain(name);
    d.fetched = true;
    const epoch = ++d.epoch;
    this.set(d, { ...d.state, live: true, status: 'loading' });
    try {
      const data = await d.def.fetch();
      if (d.epoch !== epoch) return;
      this.set(d, { data, live: true, status: 'live', error: null });
    } catch (failure) {
      if (d.epoch !== epoch) return;
      this.set(d, { ...d.state, status: 'error', error: errorMessage(failure) });
    }
  }

  // Exposed for the page's one engine-event handler.
  handleEvent(event: EngineEvent): void {
    if (event.type === 'settingsChanged') this.replace('settings', event.settings);
    else if (event.type === 'modulesChanged') this.replace('modules', event.state);
    else if (event.type === 'storeChanged') {
      for (const [name, d] of this.domains) {
        if (d.fetched && d.def.watch.includes(event.store)) void this.fetch(name);
      }
    }
  }

  private replace(name: string, data: unknown): void {
    const d = this.domains.get(name);
    if (!d) return;
    this.set(d, { ...d.state, data });
  }
}
