// The cloud backend's address as the program's settings give it to the page
// (empty until the snapshot answered).
import { Observable } from '../session/observable';

export const cloudAddress = new Observable<string>('');

export function setCloudAddress(url: unknown): void {
  if (typeof url === 'string') cloudAddress.set(url.trim().replace(/\/+$/, ''));
}
