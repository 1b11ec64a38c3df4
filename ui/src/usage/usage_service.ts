// The page's usage meter, sending through the team-server client.
import { ServerHttpError, teamSession } from '../session/team_server';
import { currentUser } from '../server/identity';
import { server } from '../server/team_client';
import { UsageMeter, type UsageTarget } from './usage_meter';

export const usageMeter = new UsageMeter({
  user: currentUser,
  signedIn: () => teamSession.get().signedIn,
  post: (bucket, day, counts, survive) => server.pluginMetrics.counts(bucket, day, counts, survive),
  status: (f) => (f instanceof ServerHttpError ? f.status : null),
});

export function usageStart(mode: 'main' | 'popout'): void {
  usageMeter.start(mode);
  let was = teamSession.get().signedIn;
  teamSession.subscribe(() => {
    const now = teamSession.get().signedIn;
    if (now && !was) usageMeter.signedIn();
    was = now;
  });
}

export const usageTarget = (target: UsageTarget | null) => usageMeter.setTarget(target);
