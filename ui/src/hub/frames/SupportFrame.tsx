import { cloudSession } from '../../session/cloud_session';
import { useObservable } from '../../session/use_observable';

const PAGES = ['Get help', 'My requests', 'Service status', 'Help articles', 'Contact'];

export function SupportFrame({ target }: { target: string | null }) {
  const cloud = useObservable(cloudSession.state);
  return (
    <section className="frame support" aria-label="Help & support" data-target={target ?? ''}>
      <ul className="support-pages">
        {PAGES.map((p) => <li key={p} className="panel">{p}</li>)}
      </ul>
      {cloud.status !== 'signedIn' && <p className="empty">Sign in to reach support.</p>}
    </section>
  );
}
