// The program's compiled-in description of itself, read once per page.
import { api } from './api';
import { hasEngine } from './ipc';
import { Observable } from '../session/observable';

export interface AppConfigView {
  productName?: string;
  defaultServerUrl?: string;
  cloudSignupUrl?: string;
  [key: string]: unknown;
}

export const hostConfig = new Observable<AppConfigView>({});

export function loadHostConfig(): void {
  if (!hasEngine()) return;
  api.runtime.hostConfig().then((answer) => {
    const config = (answer as { appConfig?: AppConfigView } | null)?.appConfig;
    if (config && typeof config === 'object') hostConfig.set(config);
  }).catch(() => {});
}
