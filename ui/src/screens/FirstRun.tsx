// The first run of a team-server user: seven short steps that fill in their
// profile on the company server, or only the new password when the server
// demands one of someone who has been through them.
import { useEffect, useState, type FormEvent, type ReactNode } from 'react';
import { Button, Dialog, Form, Heading, Input, Label, Modal, ModalOverlay, Switch, TextField } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { newPasswordProblem } from '../session/password_rules';
import { changePassword, serverUrl, teamSession } from '../session/team_server';
import { useObservable } from '../session/use_observable';
import { KEYS } from '../storage/keys';
import { writeKey } from '../storage/local_store';
import { rerunGate } from '../shell/gate_tick';
import { detailsRefusal } from '../profile/profile_record';
import { portfolioAddress, readMe, saveProfile, tagRefusal, type FirstRunRecord } from '../server/first_run_profile';
import { loadOfferedChips, switchChip, type OfferedChip } from '../chips/chip_catalog';
import { chipLabel, installedChips } from '../chips/installed_chips';
import { syncCatalog } from '../plugin/catalog_sync';
import { readImageFile } from './image_file';

export const FIRST_RUN_STEPS = ['Sign in', 'Your info', 'Profile photo', 'Interests', 'Learning goals', 'Portfolio link', 'Chips'];

function finish(): void {
  writeKey(KEYS.onboardedPrefix + (teamSession.get().user ?? '__anon__'), '1');
  rerunGate();
}

function PasswordStep({ onDone, submitLabel = 'Save password' }: { onDone: () => void; submitLabel?: string }) {
  const [issued, setIssued] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = newPasswordProblem(issued, next, repeat);
    if (problem) return setError(problem);
    setBusy(true);
    try {
      await changePassword(issued, next);
      onDone();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Form className="signin-form" onSubmit={(e) => void submit(e)}>
      <Heading slot="title" className="title">Set your own password</Heading>
      <p className="muted">The password you were given works once. Choose one only you know: at least 6 characters.</p>
      <TextField className="field" type="password" value={issued} onChange={setIssued} isRequired>
        <Label>Password you were given</Label><Input />
      </TextField>
      <TextField className="field" type="password" value={next} onChange={setNext} isRequired>
        <Label>New password</Label><Input />
      </TextField>
      <TextField className="field" type="password" value={repeat} onChange={setRepeat} isRequired>
        <Label>New password again</Label><Input />
      </TextField>
      {error && <p className="error" role="alert">{error}</p>}
      <Button type="submit" className="btn primary wide" isDisabled={busy}>{submitLabel}</Button>
    </Form>
  );
}

// A list of short texts added one at a time (interests, learning goals).
function TagList({ name, hint, tags, onChange }: { name: string; hint: string; tags: string[]; onChange: (t: string[]) => void }) {
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const add = () => {
    const refused = tagRefusal(tags, draft);
    if (refused) return setProblem(refused);
    setProblem(null);
    onChange([...tags, draft.trim().replace(/\s+/g, ' ')]);
    setDraft('');
  };
  return (
    <>
      <div className="setup-row">
        <TextField className="field" value={draft} onChange={setDraft}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); add(); } }}>
          <Label>{name}</Label><Input placeholder={hint} />
        </TextField>
        <Button className="btn" onPress={add}>Add</Button>
      </div>
      {problem && <p className="error" role="alert">{problem}</p>}
      <ul className="tag-list" aria-label={`${name} so far`}>
        {tags.map((t) => (
          <li key={t} className="tag">{t}
            <Button className="icon-button" aria-label={`Remove ${t}`} onPress={() => onChange(tags.filter((x) => x !== t))}>×</Button>
          </li>
        ))}
      </ul>
    </>
  );
}

interface Draft {
  displayName: string; title: string; phone: string;
  photo: string; interests: string[]; goals: string[]; portfolio: string;
}

export function FirstRun({ passwordOnly }: { passwordOnly: boolean }) {
  const team = useObservable(teamSession);
  const installed = useObservable(installedChips);
  const [step, setStep] = useState(0);
  const [me, setMe] = useState<FirstRunRecord | null>(null);
  const [d, setD] = useState<Draft>({ displayName: '', title: '', phone: '', photo: '', interests: [], goals: [], portfolio: '' });
  const [offered, setOffered] = useState<OfferedChip[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<Draft>) => setD((old) => ({ ...old, ...patch }));

  useEffect(() => {
    if (passwordOnly) return;
    let live = true;
    readMe().then((r) => {
      if (!live || !r) return;
      setMe(r);
      setD({ displayName: r.displayName, title: r.title ?? '', phone: r.phone ?? '', photo: r.avatarRef,
        interests: r.interests, goals: r.desiredToLearn, portfolio: r.portfolioUrl });
    }, (failure: unknown) => { if (live) setError(`Couldn't read your profile: ${errorMessage(failure)}`); });
    loadOfferedChips().then((c) => { if (live) setOffered(c); }, () => { if (live) setOffered([]); });
    return () => { live = false; };
  }, [passwordOnly]);

  const done = step >= FIRST_RUN_STEPS.length;
  const name = FIRST_RUN_STEPS[step] ?? '';

  // What leaving a step with Next writes to the server: only what changed.
  const save = async (): Promise<void> => {
    const patch: Record<string, unknown> = {};
    if (name === 'Your info') {
      const refused = detailsRefusal(d);
      if (refused) throw new Error(refused);
      if (d.displayName.trim() !== me?.displayName) patch.displayName = d.displayName.trim();
      if ((d.title.trim() || null) !== (me?.title ?? null)) patch.title = d.title.trim() || null;
      if ((d.phone.trim() || null) !== (me?.phone ?? null)) patch.phone = d.phone.trim() || null;
    } else if (name === 'Profile photo') {
      if (d.photo !== (me?.avatarRef ?? '')) patch.avatarRef = d.photo;
    } else if (name === 'Interests') {
      if (d.interests.join('\n') !== (me?.interests ?? []).join('\n')) patch.interests = d.interests;
    } else if (name === 'Learning goals') {
      if (d.goals.join('\n') !== (me?.desiredToLearn ?? []).join('\n')) patch.desiredToLearn = d.goals;
    } else if (name === 'Portfolio link') {
      const p = portfolioAddress(d.portfolio);
      if ('problem' in p) throw new Error(p.problem);
      if (p.url !== (me?.portfolioUrl ?? '')) patch.portfolioUrl = p.url || null;
      set({ portfolio: p.url });
    }
    if (Object.keys(patch).length === 0) return;
    await saveProfile(patch);
    setMe((m) => (m ? {
      ...m,
      ...(patch.displayName !== undefined ? { displayName: patch.displayName as string } : {}),
      ...('title' in patch ? { title: patch.title as string | null } : {}),
      ...('phone' in patch ? { phone: patch.phone as string | null } : {}),
      ...('avatarRef' in patch ? { avatarRef: d.photo } : {}),
      ...('interests' in patch ? { interests: d.interests } : {}),
      ...('desiredToLearn' in patch ? { desiredToLearn: d.goals } : {}),
      ...('portfolioUrl' in patch ? { portfolioUrl: (patch.portfolioUrl as string | null) ?? '' } : {}),
    } : m));
  };

  const next = async () => {
    setError(null);
    setBusy(true);
    try {
      await save();
      setStep(step + 1);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const flip = (chip: OfferedChip, enabled: boolean) => {
    setError(null);
    switchChip(chip.id, enabled).then(() => {
      setOffered((list) => list?.map((c) => (c.id === chip.id ? { ...c, enabled } : c)) ?? list);
      void syncCatalog();
    }, (failure: unknown) => setError(`Couldn't switch ${chip.id}: ${errorMessage(failure)}`));
  };
  const chipName = (id: string) => {
    const e = installed.entries.find((x) => x.id === id);
    return e ? chipLabel(e) : id;
  };

  let fields: ReactNode = null;
  switch (name) {
    case 'Sign in':
      fields = team.mustChangePassword
        ? <PasswordStep onDone={() => setStep(1)} submitLabel="Save and go on" />
        : <p>{`You're signed in as ${team.user ?? 'yourself'} on ${serverUrl() || 'your company server'}.`}</p>;
      break;
    case 'Your info':
      fields = (
        <>
          <TextField className="field" value={d.displayName} onChange={(displayName) => set({ displayName })}><Label>Your name</Label><Input /></TextField>
          <TextField className="field" value={d.title} onChange={(title) => set({ title })}><Label>Job title</Label><Input placeholder="Lighting artist" /></TextField>
          <TextField className="field" value={d.phone} onChange={(phone) => set({ phone })}><Label>Phone</Label><Input placeholder="+49 30 1234567" /></TextField>
        </>
      );
      break;
    case 'Profile photo':
      fields = (
        <div className="setup-row">
          {d.photo ? <img className="first-run-photo" src={d.photo} alt="Your photo" /> : <span className="first-run-photo" aria-hidden="true" />}
          <div className="field">
            <label htmlFor="first-run-photo">A picture of you</label>
            <input id="first-run-photo" type="file" accept="image/png,image/jpeg,image/webp"
              onChange={(e) => {
                const file = e.target.files?.[0];
                if (file) readImageFile(file).then((photo) => set({ photo }), (why: unknown) => setError(errorMessage(why)));
              }} />
          </div>
          {d.photo && <Button className="btn" onPress={() => set({ photo: '' })}>Remove</Button>}
        </div>
      );
      break;
    case 'Interests':
      fields = <TagList name="Interests" hint="Hard-surface modelling" tags={d.interests} onChange={(interests) => set({ interests })} />;
      break;
    case 'Learning goals':
      fields = <TagList name="Things you'd like to learn" hint="Houdini" tags={d.goals} onChange={(goals) => set({ goals })} />;
      break;
    case 'Portfolio link':
      fields = (
        <TextField className="field" value={d.portfolio} onChange={(portfolio) => set({ portfolio })}>
          <Label>Portfolio address</Label><Input placeholder="https://yourname.example" />
        </TextField>
      );
      break;
    case 'Chips':
      fields = offered === null ? <p className="muted">Asking your server which chips it offers…</p>
        : offered.length === 0 ? <p className="muted">Your server offers no chips yet. You'll find them under Chips when it does.</p> : (
          <ul className="company-list" aria-label="Chips your server offers">
            {offered.map((c) => (
              <li key={c.id} className="company-row" data-chip-id={c.id}>
                <Switch className="switch" isSelected={c.enabled} onChange={(on) => flip(c, on)}>
                  <span className="switch-track" aria-hidden="true"><span className="switch-thumb" /></span>
                  <span className="company-name">{chipName(c.id)}</span>
                </Switch>
              </li>
            ))}
          </ul>
        );
      break;
  }
  const leads: Record<string, string> = {
    'Sign in': 'Welcome to your company server.',
    'Your info': 'How your colleagues will find you.',
    'Profile photo': 'A face makes the directory friendlier. Optional.',
    Interests: 'What you enjoy working on.',
    'Learning goals': 'What you would like to get better at. Leads see this when planning.',
    'Portfolio link': 'Where your work lives online. Optional.',
    Chips: 'Switch on the tools you want. You can change them any time.',
  };

  return (
    <ModalOverlay className="overlay" isOpen isDismissable={false}>
      <Modal className="modal">
        <Dialog className={`card ${passwordOnly ? 'picker' : 'setup-card'} first-run`} aria-label="First run" data-step={passwordOnly ? 'password' : done ? 'done' : String(step + 1)}>
          {passwordOnly ? (
            <PasswordStep onDone={finish} />
          ) : done ? (
            <>
              <p className="eyebrow">ALL SET</p>
              <Heading slot="title" className="title">{`You're ready, ${me?.displayName ?? team.user ?? 'there'}.`}</Heading>
              <p className="muted">Your profile is saved on the company server. Change any of it later from your profile.</p>
              <div className="actions"><Button className="btn primary" onPress={finish}>Open Novra</Button></div>
            </>
          ) : (
            <div className="setup-layout">
              <ol className="steps" aria-label="Steps">
                {FIRST_RUN_STEPS.map((s, i) => <li key={s} aria-current={i === step ? 'step' : undefined}>{s}</li>)}
              </ol>
              <div className="setup-main">
                <p className="eyebrow">{`STEP ${step + 1} OF ${FIRST_RUN_STEPS.length}`}</p>
                <Heading slot="title" className="title">{name}</Heading>
                <p className="muted">{leads[name]}</p>
                <div className="setup-fields">{fields}</div>
                {error && <p className="error" role="alert">{error}</p>}
                {!(name === 'Sign in' && team.mustChangePassword) && (
                  <div className="actions">
                    {step > 0 && <Button className="btn" isDisabled={busy} onPress={() => { setError(null); setStep(step - 1); }}>Back</Button>}
                    <span className="spacer" />
                    <Button className="btn primary" isDisabled={busy} onPress={() => void next()}>Next</Button>
                  </div>
                )}
              </div>
            </div>
          )}
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
