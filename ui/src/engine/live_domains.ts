// The page's registry and the two domains the interface keeps live.
import { api } from './api';
import { LiveDataRegistry } from './live_data';

export interface SettingsRecord {
  launchAtLogin: boolean;
  [key: string]: unknown;
}

export interface ModulesState {
  active: string[];
  source: string;
  updatedAt: number;
}

export function registerDomains(registry: LiveDataRegistry): LiveDataRegistry {
  registry.register<SettingsRecord>('settings', {
    fetch: () => api.settings.get() as Promise<SettingsRecord>,
    mock: { launchAtLogin: false },
    watch: [],
  });
  registry.register<ModulesState>('modules', {
    fetch: () => api.modules.state() as Promise<ModulesState>,
    mock: { active: [], source: 'local', updatedAt: 0 },
    watch: [],
  });
  return registry;
}

export const liveData = registerDomains(new LiveDataRegistry());
