import { afterEach, describe, expect, it, vi } from 'vitest';
import { whenPastSplash } from '../../src/shell/first_screen';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { introPending } from '../../src/session/studio_move';
import { teamSession } from '../../src/session/team_server';

const unknownCloud = { ...SIGNED_OUT, status: 'unknown' as const };
const signedOutTeam = teamSession.get();

afterEach(() => {
  cloudSession.state.set(unknownCloud);
  teamSession.set(signedOutTeam);
  introPending.set(false);
  localStorage.clear();
});

describe('the main page root', () => {
  it('mounts once the cloud session is known, once only', () => {
    cloudSession.state.set(unknownCloud);
    const mount = vi.fn();
    whenPastSplash(mount);
    teamSession.set({ ...signedOutTeam });
    expect(mount).not.toHaveBeenCalled();
    cloudSession.state.set({ ...SIGNED_OUT });
    expect(mount).toHaveBeenCalledTimes(1);
    cloudSession.state.set(unknownCloud);
    cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', email: 'ana@acme.test' });
    teamSession.set({ ...signedOutTeam, signedIn: true });
    expect(mount).toHaveBeenCalledTimes(1);
  });

  const atOnce: { name: string; given: () => void }[] = [
    { name: 'the cloud session known already', given: () => cloudSession.state.set({ ...SIGNED_OUT }) },
    { name: 'a team-server session', given: () => teamSession.set({ ...signedOutTeam, signedIn: true }) },
    { name: 'the intro pending', given: () => introPending.set(true) },
    { name: 'the preview of every chip', given: () => localStorage.setItem('novra.preview.allChips', '1') },
  ];
  it.each(atOnce)('mounts at once with $name', ({ given }) => {
    cloudSession.state.set(unknownCloud);
    given();
    const mount = vi.fn();
    whenPastSplash(mount);
    expect(mount).toHaveBeenCalledTimes(1);
  });

  it.each(atOnce.slice(1, 3))('mounts as soon as there is $name', ({ given }) => {
    cloudSession.state.set(unknownCloud);
    const mount = vi.fn();
    whenPastSplash(mount);
    expect(mount).not.toHaveBeenCalled();
    given();
    expect(mount).toHaveBeenCalledTimes(1);
  });
});
