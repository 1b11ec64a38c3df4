// Setting up a company, for its owners and administrators until it is done:
// one step at a time, each saved to the cloud as it is left, resuming where
// the owner stopped.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Button, Checkbox, Dialog, Heading, Input, Label, Modal, ModalOverlay, Radio, RadioGroup, TextField } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { setOwnName } from '../session/own_name';
import { useObservable } from '../session/use_observable';
import { chipLabel, installedChips } from '../chips/installed_chips';
import {
  CompanySetupCalls, LEGAL_FORMS, SECTORS, SIZES, STUDIO_TYPES, refusalText, resumeIndex,
  type CompanyProfile, type InviteRole, type InviteRow, type JoinPolicy, type SetupStepId, type TeamRow,
} from '../cloud/company_setup';
import { readImageFile } from './image_file';
import { Icon } from '../ui/Icon';

export const SETUP_STEPS: { id: SetupStepId; title: string; lead: string }[] = [
  { id: 'welcome', title: 'Welcome', lead: 'A few minutes now saves your team a lot of asking later. Every step can be skipped and changed afterwards.' },
  { id: 'company', title: 'Your company', lead: 'What it is called and what it does, so that Novra can suit it.' },
  { id: 'about', title: 'About you', lead: 'How your team will see you.' },
  { id: 'teams', title: 'Your teams', lead: 'The groups people work in. Add as many as you need.' },
  { id: 'chips', title: 'Choose your chips', lead: 'The tools everyone in the company gets.' },
  { id: 'domain', title: 'Domain & joining', lead: 'Colleagues with an address at your domain can find the company.' },
  { id: 'details', title: 'Company details', lead: 'Used on letters, invoices and forms.' },
  { id: 'invite', title: 'Invite your team', lead: 'They get an e-mail with a link to join.' },
];

const LABELS: Record<string, string> = {
  animation: 'Animation', architecture: 'Architecture', design: 'Design', film: 'Film & video', games: 'Games',
  music: 'Music & sound', photography: 'Photography', other: 'Something else',
  studio: 'Studio', agency: 'Agency', freelance: 'Freelance collective', in_house: 'In-house team', school: 'School',
  sole_trader: 'Sole trader', partnership: 'Partnership', limited: 'Limited company', public_limited: 'Public limited company',
  cooperative: 'Co-operative', nonprofit: 'Non-profit', invite_only: 'Only people I invite', request: 'They ask, an admin approves',
  auto: 'They join straight away', member: 'Member', admin: 'Admin', guest: 'Guest',
};
const label = (v: string) => LABELS[v] ?? v;

function Choice({ name, value, options, onChange, allowNone }: {
  name: string; value: string; options: readonly string[]; onChange: (v: string) => void; allowNone?: string;
}) {
  const id = `setup-${name.toLowerCase().replace(/\W+/g, '-')}`;
  return (
    <div className="field">
      <label htmlFor={id}>{name}</label>
      <select id={id} className="select" value={value} onChange={(e) => onChange(e.target.value)}>
        {allowNone !== undefined && <option value="">{allowNone}</option>}
        {options.map((o) => <option key={o} value={o}>{label(o)}</option>)}
      </select>
    </div>
  );
}

function Text({ name, value, onChange, type, hint }: { name: string; value: string; onChange: (v: string) => void; type?: string; hint?: string }) {
  return (
    <TextField className="field" value={value} onChange={onChange} type={type ?? 'text'}>
      <Label>{name}</Label><Input placeholder={hint} />
    </TextField>
  );
}

interface Fields {
  name: string; sector: string; sectorOther: string; size: string; studioType: string;
  logo: string | null; logoPath: string | null; colour: boolean; light: string; dark: string;
  displayName: string; jobTitle: string;
  teams: TeamRow[];
  chips: string[];
  domain: string; policy: JoinPolicy;
  legalForm: string; legalFormOther: string; profile: CompanyProfile; version: number;
  invites: InviteRow[];
}

const blankInvite = (): InviteRow => ({ email: '', role: 'member' });

export function CompanySetup({ orgId, startAt }: { orgId: string; startAt: string | null }) {
  const calls = useMemo(() => new CompanySetupCalls(orgId), [orgId]);
  const company = cloudSession.activeCompany();
  const installed = useObservable(installedChips).entries.filter((c) => c.status === 'ok');
  const [offered, setOffered] = useState<{ id: string; label: string }[]>([]);
  // What the company can hand out, then what this computer already has.
  const chips = [...offered, ...installed.filter((c) => !offered.some((o) => o.id === c.id)).map((c) => ({ id: c.id, label: chipLabel(c) }))];
  const [step, setStep] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [f, setF] = useState<Fields>(() => ({
    name: company?.name ?? '', sector: 'design', sectorOther: '', size: '', studioType: '',
    logo: null, logoPath: null, colour: false, light: '#f4efe8', dark: '#1c1a18',
    displayName: '', jobTitle: '',
    teams: [{ name: '', description: '' }],
    chips: [],
    domain: '', policy: 'invite_only',
    legalForm: '', legalFormOther: '',
    profile: { legalName: '', registrationNumber: '', vatNumber: '', address: '', country: '' }, version: 0,
    invites: [blankInvite()],
  }));
  const set = (patch: Partial<Fields>) => setF((old) => ({ ...old, ...patch }));

  // Where the owner left off, and the company profile's version to save over.
  useEffect(() => {
    let live = true;
    const ids = SETUP_STEPS.map((s) => s.id);
    Promise.all([calls.getSetup(), calls.getProfile().catch(() => null), calls.listChips().catch(() => [])]).then(([record, profile, list]) => {
      if (!live) return;
      setOffered(list);
      if (profile) {
        const p = profile.profile;
        const t = (k: string) => (typeof p[k] === 'string' ? (p[k] as string) : '');
        set({ version: profile.version, profile: { legalName: t('legal_name'), registrationNumber: t('registration_number'),
          vatNumber: t('vat_number'), address: t('address'), country: t('country') } });
      }
      setStep(resumeIndex(ids, record, startAt));
    }, (failure: unknown) => {
      if (!live) return;
      setError(`Couldn't read where you left off: ${errorMessage(failure)}`);
      setStep(Math.max(0, ids.indexOf((startAt ?? 'welcome') as SetupStepId)));
    });
    return () => { live = false; };
  }, [calls, startAt]);

  if (step === null) {
    return (
      <ModalOverlay className="overlay" isOpen isDismissable={false}>
        <Modal className="modal"><Dialog className="card setup-card" aria-label="Company setup"><p className="muted">Opening your setup…</p></Dialog></Modal>
      </ModalOverlay>
    );
  }
  const current = SETUP_STEPS[step]!;
  const last = step + 1 === SETUP_STEPS.length;

  // What leaving the step with Continue saves.
  const save = async (): Promise<void> => {
    switch (current.id) {
      case 'company': {
        let logoPath = f.logoPath;
        if (f.logo && !logoPath) {
          logoPath = await calls.uploadLogo(f.logo);
          set({ logoPath });
        }
        await calls.updateCompany({ name: f.name, sector: f.sector, sectorOther: f.sectorOther, size: f.size, studioType: f.studioType, logoPath });
        if (f.colour) await calls.setBackground(f.light, f.dark);
        return;
      }
      case 'about':
        await calls.updateMyProfile(f.displayName, f.jobTitle);
        setOwnName(cloudSession.state.get().userId, f.displayName);
        return;
      case 'teams': if (f.teams.some((t) => t.name.trim() !== '')) await calls.upsertTeams(f.teams); return;
      case 'chips': await calls.setChips(f.chips); return;
      case 'domain': await calls.addDomain(f.domain, f.policy); return;
      case 'details': set({ version: await calls.saveDetails(f.profile, f.legalForm, f.legalFormOther, f.version) }); return;
      case 'invite': if (f.invites.some((r) => r.email.trim() !== '')) await calls.createInvites(f.invites); return;
      case 'welcome': return;
    }
  };

  const advance = async (skipped: boolean) => {
    setError(null);
    setBusy(true);
    try {
      if (!skipped) await save();
      await calls.saveStep(current.id, skipped);
      if (!last) {
        setStep(step + 1);
        return;
      }
      await calls.complete();
      cloudSession.setupFinished();
      await cloudSession.loadCompanies();
    } catch (failure) {
      setError(refusalText(errorMessage(failure)));
    } finally {
      setBusy(false);
    }
  };

  let fields: ReactNode = null;
  switch (current.id) {
    case 'welcome':
      fields = <p>{`Let's get ${company?.name ?? 'your company'} ready: the company, you, your teams, the chips, who may join, the details for paperwork and the people to invite.`}</p>;
      break;
    case 'company':
      fields = (
        <>
          <Text name="Company name" value={f.name} onChange={(name) => set({ name })} />
          <div className="setup-row">
            <Choice name="Sector" value={f.sector} options={SECTORS} onChange={(sector) => set({ sector })} />
            <Choice name="Type" value={f.studioType} options={STUDIO_TYPES} allowNone="Choose…" onChange={(studioType) => set({ studioType })} />
            <Choice name="People" value={f.size} options={SIZES} allowNone="Choose…" onChange={(size) => set({ size })} />
          </div>
          {f.sector === 'other' && <Text name="Your sector" value={f.sectorOther} onChange={(sectorOther) => set({ sectorOther })} />}
          <div className="setup-row">
            <div className="field">
              <label htmlFor="setup-logo">Logo</label>
              <input id="setup-logo" type="file" accept="image/png,image/jpeg,image/webp,image/svg+xml"
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  if (file) readImageFile(file).then((logo) => set({ logo, logoPath: null }), (why: unknown) => setError(errorMessage(why)));
                }} />
            </div>
            {f.logo && <img className="setup-logo" src={f.logo} alt="Logo preview" />}
          </div>
          <Checkbox className="checkbox" isSelected={f.colour} onChange={(colour) => set({ colour })}>
            <span className="checkbox-box" aria-hidden="true"><Icon name="check" /></span>Use a company colour behind Novra
          </Checkbox>
          {f.colour && (
            <div className="setup-row">
              <Text name="Light theme colour" value={f.light} onChange={(light) => set({ light })} />
              <Text name="Dark theme colour" value={f.dark} onChange={(dark) => set({ dark })} />
            </div>
          )}
        </>
      );
      break;
    case 'about':
      fields = (
        <>
          <Text name="Your name" value={f.displayName} onChange={(displayName) => set({ displayName })} />
          <Text name="Job title" value={f.jobTitle} onChange={(jobTitle) => set({ jobTitle })} hint="Creative director" />
        </>
      );
      break;
    case 'teams':
      fields = (
        <ul className="setup-rows" aria-label="Teams">
          {f.teams.map((t, i) => (
            <li key={i} className="setup-row">
              <Text name={`Team ${i + 1}`} value={t.name} hint="Lighting"
                onChange={(name) => set({ teams: f.teams.map((x, j) => (j === i ? { ...x, name } : x)) })} />
              <Text name="What it does" value={t.description}
                onChange={(description) => set({ teams: f.teams.map((x, j) => (j === i ? { ...x, description } : x)) })} />
            </li>
          ))}
          <li><Button className="btn" onPress={() => set({ teams: [...f.teams, { name: '', description: '' }] })}>Add a team</Button></li>
        </ul>
      );
      break;
    case 'chips':
      fields = chips.length === 0 ? <p className="muted">No chips are available yet. You can add them later from Chips.</p> : (
        <div className="setup-chips" role="group" aria-label="Chips">
          {chips.map((c) => (
            <Checkbox key={c.id} className="checkbox" data-chip-id={c.id} isSelected={f.chips.includes(c.id)}
              onChange={(on) => set({ chips: on ? [...f.chips, c.id] : f.chips.filter((x) => x !== c.id) })}>
              <span className="checkbox-box" aria-hidden="true"><Icon name="check" /></span>{c.label}
            </Checkbox>
          ))}
        </div>
      );
      break;
    case 'domain':
      fields = (
        <>
          <Text name="E-mail domain" value={f.domain} onChange={(domain) => set({ domain })} hint="studio.example" />
          <RadioGroup className="setup-radios" value={f.policy} onChange={(v) => set({ policy: v as JoinPolicy })}>
            <Label>When someone with that address signs in</Label>
            {(['invite_only', 'request', 'auto'] as const).map((p) => <Radio key={p} value={p} className="radio">{label(p)}</Radio>)}
          </RadioGroup>
        </>
      );
      break;
    case 'details': {
      const p = f.profile;
      const setP = (patch: Partial<CompanyProfile>) => set({ profile: { ...p, ...patch } });
      fields = (
        <>
          <Text name="Legal name" value={p.legalName} onChange={(legalName) => setP({ legalName })} />
          <div className="setup-row">
            <Choice name="Legal form" value={f.legalForm} options={LEGAL_FORMS} allowNone="Choose…" onChange={(legalForm) => set({ legalForm })} />
            <Text name="Country" value={p.country} onChange={(country) => setP({ country })} hint="DE" />
          </div>
          {f.legalForm === 'other' && <Text name="Which legal form" value={f.legalFormOther} onChange={(legalFormOther) => set({ legalFormOther })} />}
          <div className="setup-row">
            <Text name="Registration number" value={p.registrationNumber} onChange={(registrationNumber) => setP({ registrationNumber })} />
            <Text name="VAT number" value={p.vatNumber} onChange={(vatNumber) => setP({ vatNumber })} />
          </div>
          <Text name="Address" value={p.address} onChange={(address) => setP({ address })} />
        </>
      );
      break;
    }
    case 'invite':
      fields = (
        <ul className="setup-rows" aria-label="Invitations">
          {f.invites.map((r, i) => (
            <li key={i} className="setup-row">
              <Text name={`E-mail ${i + 1}`} type="email" value={r.email} hint="name@studio.example"
                onChange={(email) => set({ invites: f.invites.map((x, j) => (j === i ? { ...x, email } : x)) })} />
              <Choice name={`Role ${i + 1}`} value={r.role} options={['member', 'admin', 'guest']}
                onChange={(role) => set({ invites: f.invites.map((x, j) => (j === i ? { ...x, role: role as InviteRole } : x)) })} />
            </li>
          ))}
          <li><Button className="btn" onPress={() => set({ invites: [...f.invites, blankInvite()] })}>Add someone</Button></li>
        </ul>
      );
      break;
  }

  return (
    <ModalOverlay className="overlay" isOpen isDismissable={false}>
      <Modal className="modal">
        <Dialog className="card setup-card company-setup" aria-label="Company setup" data-step={current.id}>
          <div className="setup-layout">
            <ol className="steps" aria-label="Steps">
              {SETUP_STEPS.map((s, i) => <li key={s.id} aria-current={i === step ? 'step' : undefined}>{s.title}</li>)}
            </ol>
            <div className="setup-main">
              <p className="eyebrow">{`SET UP YOUR COMPANY · ${step + 1} OF ${SETUP_STEPS.length}`}</p>
              <Heading slot="title" className="title">{current.title}</Heading>
              <p className="muted">{current.lead}</p>
              <div className="setup-fields">{fields}</div>
              {error && <p className="error" role="alert">{error}</p>}
              <div className="actions">
                {step > 0 && <Button className="btn" isDisabled={busy} onPress={() => { setError(null); setStep(step - 1); }}>Back</Button>}
                <span className="spacer" />
                <Button className="btn" isDisabled={busy} onPress={() => cloudSession.deferSetup()}>Finish later</Button>
                {current.id !== 'welcome' && <Button className="btn" isDisabled={busy} onPress={() => void advance(true)}>Skip for now</Button>}
                <Button className="btn primary" isDisabled={busy} onPress={() => void advance(false)}>
                  {last ? 'Finish' : current.id === 'welcome' ? 'Start' : 'Continue'}
                </Button>
              </div>
            </div>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
