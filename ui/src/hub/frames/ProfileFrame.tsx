import { useEffect, useState, type FormEvent } from 'react';
import { Button, Form, Input, Label, TextField } from 'react-aria-components';
import { errorMessage } from '../../engine/errors';
import { sessionStore } from '../../plugin/sdk/session_store';
import {
  detailsRefusal, presenceOf, profileChanges, profileRecordOf, skillRefusal,
  type ProfileDetails, type ProfileRecord,
} from '../../profile/profile_record';
import { jsonRequest } from '../../server/http_core';
import { server } from '../../server/team_client';
import { teamSession } from '../../session/team_server';
import { useObservable } from '../../session/use_observable';
import { onWindowEvent } from '../../shell/window_events';
import { ProfileForms, TeamTimeline } from '../../profile/ProfileForms';

// The session-map key under which the section to open waits.
export const PROFILE_SECTION_KEY = 'profile.section';

function takeSection(): string | null {
  const v = sessionStore.take(PROFILE_SECTION_KEY);
  return typeof v === 'string' ? v : null;
}

type Load =
  | { state: 'loading' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; record: ProfileRecord; presence: string | null };

async function loadProfile(): Promise<Load> {
  try {
    const record = profileRecordOf(await server.me());
    if (!record) throw new Error('The company server sent no profile.');
    // Presence is a nicety: a directory that does not answer leaves it out.
    const directory = await server.directory.list().catch(() => null);
    return { state: 'ready', record, presence: presenceOf(directory, record.username) };
  } catch (failure) {
    return { state: 'failed', message: errorMessage(failure) };
  }
}

const detailsOf = (r: ProfileRecord): ProfileDetails => ({ displayName: r.displayName, title: r.title ?? '', phone: r.phone ?? '' });

function ProfileRecordView({ record, presence, onSaved }: {
  record: ProfileRecord; presence: string | null; onSaved: (next: ProfileRecord) => void;
}) {
  const [details, setDetails] = useState(() => detailsOf(record));
  const [skills, setSkills] = useState(record.skills);
  const [skill, setSkill] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  const changes = profileChanges(record, details, skills);
  const dirty = Object.keys(changes).length > 0;

  const addSkill = () => {
    const refused = skillRefusal(skills, skill);
    setError(refused);
    if (refused) return;
    setSkills([...skills, skill.trim().replace(/\s+/g, ' ')]);
    setSkill('');
    setSaved(false);
  };
  const save = async (e: FormEvent) => {
    e.preventDefault();
    const refused = detailsRefusal(details);
    setError(refused);
    if (refused || !dirty) return;
    setBusy(true);
    try {
      await jsonRequest('team', '/v1/profiles/me', { method: 'PUT', body: changes });
      setSaved(true);
      onSaved(profileRecordOf({ ...record, ...changes }) ?? record);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  const edit = (key: keyof ProfileDetails) => (v: string) => { setDetails({ ...details, [key]: v }); setSaved(false); };

  return (
    <Form className="panel profile-form" aria-label="My profile" onSubmit={(e) => void save(e)}>
      <section className="profile-record" data-part="record" aria-label="Record">
        <h2 className="form-title">{record.displayName}</h2>
        <dl className="profile-facts">
          <dt>User name</dt><dd>{record.username}</dd>
          {record.email && <><dt>E-mail</dt><dd>{record.email}</dd></>}
          {record.team && <><dt>Team</dt><dd>{record.team}</dd></>}
          <dt>Role</dt><dd>{record.roles.length > 0 ? record.roles.join(', ') : 'Member'}</dd>
          <dt>Today</dt><dd>{presence ?? 'No status set'}</dd>
        </dl>
      </section>
      <section data-part="details" aria-label="Details">
        <TextField className="field" value={details.displayName} onChange={edit('displayName')}>
          <Label>Name</Label>
          <Input name="displayName" />
        </TextField>
        <TextField className="field" value={details.title} onChange={edit('title')}>
          <Label>Job title</Label>
          <Input name="title" />
        </TextField>
        <TextField className="field" value={details.phone} onChange={edit('phone')}>
          <Label>Phone</Label>
          <Input name="phone" />
        </TextField>
      </section>
      <section data-part="skills" aria-label="Skills">
        <h3>Skills</h3>
        {skills.length === 0 ? <p className="muted">No skills listed yet.</p> : (
          <ul className="profile-skills">
            {skills.map((s) => (
              <li key={s}>
                {s}
                <Button className="icon-button" aria-label={`Remove ${s}`} onPress={() => { setSkills(skills.filter((x) => x !== s)); setSaved(false); }}>×</Button>
              </li>
            ))}
          </ul>
        )}
        <div className="profile-skill-add">
          <TextField className="field" value={skill} onChange={setSkill} aria-label="New skill">
            <Input name="skill" placeholder="Add a skill" onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); addSkill(); } }} />
          </TextField>
          <Button className="btn" onPress={addSkill}>Add</Button>
        </div>
      </section>
      {error && <p className="error" role="alert">{error}</p>}
      {saved && !dirty && <p className="muted" role="status">Saved.</p>}
      <div className="form-actions">
        <Button className="btn" onPress={() => { setDetails(detailsOf(record)); setSkills(record.skills); setError(null); }} isDisabled={!dirty || busy}>Undo changes</Button>
        <Button className="btn primary" type="submit" isDisabled={!dirty || busy}>{busy ? 'Saving…' : 'Save'}</Button>
      </div>
    </Form>
  );
}

export function ProfileFrame() {
  const team = useObservable(teamSession);
  const [section, setSection] = useState(takeSection);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  // A section put into the session map while the profile is open moves it.
  useEffect(() => {
    return onWindowEvent('novra:session-set', ({ key }) => {
      if (key !== PROFILE_SECTION_KEY) return;
      const next = takeSection();
      if (next !== null) setSection(next);
    });
  }, []);

  useEffect(() => {
    if (!team.signedIn) return;
    let live = true;
    void loadProfile().then((next) => { if (live) setLoad(next); });
    return () => { live = false; };
  }, [team.signedIn]);
  const retry = () => {
    setLoad({ state: 'loading' });
    void loadProfile().then(setLoad);
  };

  useEffect(() => {
    if (!section || load.state !== 'ready') return;
    document.querySelector(`.frame.profile [data-part="${CSS.escape(section)}"]`)?.scrollIntoView?.({ block: 'start' });
  }, [section, load.state]);

  return (
    <section className="frame profile" aria-label="Profile" data-section={section ?? ''}>
      {!team.signedIn && <p className="empty">Your profile lives on your company server. Sign in to it to see your record, forms and skills.</p>}
      {team.signedIn && load.state === 'loading' && <p className="empty">Loading the profile of {team.user}…</p>}
      {team.signedIn && load.state === 'failed' && (
        <div className="empty">
          <p className="error" role="alert">Couldn't load your profile: {load.message}</p>
          <Button className="btn" onPress={retry}>Try again</Button>
        </div>
      )}
      {team.signedIn && load.state === 'ready' && (
        <ProfileRecordView key={load.record.id} record={load.record} presence={load.presence}
          onSaved={(record) => setLoad({ ...load, record })} />
      )}
      {team.signedIn && load.state === 'ready' && <ProfileForms />}
      {team.signedIn && load.state === 'ready' && <TeamTimeline username={team.user ?? load.record.username} />}
    </section>
  );
}
