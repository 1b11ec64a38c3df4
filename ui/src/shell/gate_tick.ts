// Bumped whenever something the gate reads changes outside the observed
// stores (the onboarding marker), so that the gate is worked out again.
import { Observable } from '../session/observable';

export const gateTick = new Observable(0);

export function rerunGate(): void {
  gateTick.update((n) => n + 1);
}
