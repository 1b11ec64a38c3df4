// The name the signed-in person last gave themself on this page (company
// setup's "About you"), so that greetings use it at once.
import { Observable } from './observable';

export const ownName = new Observable<{ user: string; name: string } | null>(null);

export function setOwnName(user: string | null, name: string): void {
  const trimmed = name.trim();
  if (user && trimmed !== '') ownName.set({ user, name: trimmed });
}
