// When the main page's root mounts: once its first screen is something other
// than the splash. Until then the page's own splash stays up, so the first
// screen is drawn in one pass, without a render of the same splash before it.
import { cloudSession } from '../session/cloud_session';
import { introPending } from '../session/studio_move';
import { teamSession } from '../session/team_server';
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { gateWaits } from './gate';

export function previewMode(): boolean {
  return new URLSearchParams(window.location.search).has('allChips') || readKey(KEYS.previewAllChips) === '1';
}

function splashOnly(): boolean {
  return !introPending.get() && gateWaits({
    preview: previewMode(),
    teamSignedIn: teamSession.get().signedIn,
    cloudStatus: cloudSession.state.get().status,
  });
}

// Runs `mount` once, as soon as the first screen is past the splash; the
// cloud session gives up waiting for the program after a few seconds, so
// that comes at the latest then.
export function whenPastSplash(mount: () => void): void {
  if (!splashOnly()) return mount();
  let done = false;
  const stops: (() => void)[] = [];
  const check = () => {
    if (done || splashOnly()) return;
    done = true;
    for (const stop of stops) stop();
    mount();
  };
  stops.push(cloudSession.state.subscribe(check), teamSession.subscribe(check), introPending.subscribe(check));
}
