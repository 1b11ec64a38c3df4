import { useEffect, useState } from 'react';
import { sessionStore } from '../../plugin/sdk/session_store';
import { teamSession } from '../../session/team_server';
import { useObservable } from '../../session/use_observable';

// The session-map key under which the section to open waits.
export const PROFILE_SECTION_KEY = 'profile.section';

function takeSection(): string | null {
  const v = sessionStore.take(PROFILE_SECTION_KEY);
  return typeof v === 'string' ? v : null;
}

export function ProfileFrame() {
  const team = useObservable(teamSession);
  const [section, setSection] = useState(takeSection);
  // A section put into the session map while the profile is open moves it.
  useEffect(() => {
    const onSet = (e: Event) => {
      if ((e as CustomEvent<{ key?: unknown }>).detail?.key !== PROFILE_SECTION_KEY) return;
      const next = takeSection();
      if (next !== null) setSection(next);
    };
    window.addEventListener('novra:session-set', onSet);
    return () => window.removeEventListener('novra:session-set', onSet);
  }, []);
  return (
    <section className="frame profile" aria-label="Profile" data-section={section ?? ''}>
      {team.signedIn
        ? <p className="empty">Loading the profile of {team.user}…</p>
        : <p className="empty">Your profile lives on your company server. Sign in to it to see your record, forms and skills.</p>}
    </section>
  );
}
