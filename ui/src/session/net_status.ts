// The company VPN's status: read once, then followed through "net-status".
import { api } from '../engine/api';
import { Observable } from './observable';
import { probeOnceAtStart } from './vpn_probe';

export const netStatus = new Observable<unknown>(null);

export function followNetStatus(): void {
  void api.net.onStatus((payload) => netStatus.set(payload));
  api.net.status().then((s) => {
    netStatus.set(s);
    void probeOnceAtStart(s);
  }, () => {});
}
