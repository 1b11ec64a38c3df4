import { teamSession } from '../../session/team_server';
import { useObservable } from '../../session/use_observable';

export function ProfileFrame() {
  const team = useObservable(teamSession);
  return (
    <section className="frame profile" aria-label="Profile">
      {team.signedIn
        ? <p className="empty">Loading the profile of {team.user}…</p>
        : <p className="empty">Your profile lives on your company server. Sign in to it to see your record, forms and skills.</p>}
    </section>
  );
}
