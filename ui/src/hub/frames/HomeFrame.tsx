import { cloudSession } from '../../session/cloud_session';
import { teamSession } from '../../session/team_server';
import { useObservable } from '../../session/use_observable';

// The dashboard needs a team-server session or an active cloud company;
// without either Home shows what a cloud administrator can start with.
export function HomeFrame({ workspace }: { workspace: string }) {
  const cloud = useObservable(cloudSession.state);
  const team = useObservable(teamSession);
  const company = cloud.status === 'signedIn' ? cloud.companies?.find((c) => c.org_id === cloud.activeOrgId) : undefined;
  if (team.signedIn || company) {
    return (
      <section className="frame" aria-label="Home">
        <p className="greeting">Welcome back{team.user ? `, ${team.user}` : ''}.</p>
        <p className="empty">Your dashboard for {workspace} is on its way: widgets appear here as your chips provide them.</p>
      </section>
    );
  }
  return (
    <section className="frame" aria-label="Home">
      <div className="panel">
        <h2 className="panel-title">Getting started</h2>
        <p className="muted">Sign in to a company to see your dashboard, your people and your tools here.</p>
      </div>
    </section>
  );
}
