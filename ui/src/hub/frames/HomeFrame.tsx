import { cloudSession } from '../../session/cloud_session';
import { readRoles, teamSession } from '../../session/team_server';
import { useObservable } from '../../session/use_observable';
import { ownName } from '../../session/own_name';
import { HomeDashboard, type HomeUser } from '../../home/HomeDashboard';
import { teamLeadOf } from '../../home/hr_roles';
import { useMyJourney } from '../../home/CompanyWidgets';

// The dashboard needs a team-server session or an active cloud company;
// without either Home shows what a cloud administrator can start with.
export function HomeFrame({ workspace }: { workspace: string }) {
  const cloud = useObservable(cloudSession.state);
  const team = useObservable(teamSession);
  const own = useObservable(ownName);
  const company = cloud.status === 'signedIn' ? cloud.companies?.find((c) => c.org_id === cloud.activeOrgId) : undefined;
  const journey = useMyJourney(team.signedIn ? team.user : cloud.email, team.signedIn ? 'team' : company ? 'cloud' : null);
  if (team.signedIn || company) {
    const functions = readRoles().functions;
    const leadOf = teamLeadOf();
    const hrManager = functions.includes('hr_manager');
    const cloudAdmin = !team.signedIn && (company?.role === 'owner' || company?.role === 'admin');
    const admin = team.signedIn ? team.role === 'admin' : cloudAdmin;
    const user: HomeUser = {
      id: (team.signedIn ? team.user : cloud.userId ?? cloud.email) ?? 'me',
      name: team.signedIn ? team.user : (own && own.user === cloud.userId ? own.name : cloud.email),
      admin,
      audience: {
        joiner: journey !== null,
        cloudAdmin,
        finance: functions.includes('finance'),
        hrOrLead: hrManager || leadOf.length > 0 || team.role === 'admin',
      },
      decides: { hr: hrManager || admin, teams: leadOf },
    };
    return <HomeDashboard key={user.id} user={user} />;
  }
  return (
    <section className="frame" aria-label="Home" data-workspace={workspace}>
      <div className="panel">
        <h2 className="panel-title">Getting started</h2>
        <p className="muted">Sign in to a company to see your dashboard, your people and your tools here.</p>
      </div>
    </section>
  );
}
