// Setting up a company, for its owners and administrators until it is done.
import { useState } from 'react';
import { Button, Dialog, Heading, Modal, ModalOverlay } from 'react-aria-components';
import { api } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';

export const SETUP_STEPS: { id: string; title: string }[] = [
  { id: 'welcome', title: 'Welcome' },
  { id: 'company', title: 'Your company' },
  { id: 'about', title: 'About you' },
  { id: 'teams', title: 'Your teams' },
  { id: 'chips', title: 'Choose your chips' },
  { id: 'domain', title: 'Domain & joining' },
  { id: 'details', title: 'Company details' },
  { id: 'invite', title: 'Invite your team' },
];

export function CompanySetup({ orgId, startAt }: { orgId: string; startAt: string | null }) {
  const first = Math.max(0, SETUP_STEPS.findIndex((s) => s.id === startAt));
  const [step, setStep] = useState(first);
  const [error, setError] = useState<string | null>(null);
  const current = SETUP_STEPS[step]!;
  const rpc = (name: string, args: Record<string, unknown>) => api.cloud.rpc({ name, args: { p_org: orgId, ...args } });
  const advance = async (skipped: boolean) => {
    setError(null);
    try {
      await rpc('save_setup_step', { p_step: current.id, p_skipped: skipped });
      if (step + 1 < SETUP_STEPS.length) return setStep(step + 1);
      await rpc('complete_setup', {});
      await cloudSession.loadCompanies();
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };
  return (
    <ModalOverlay className="overlay" isOpen isDismissable={false}>
      <Modal className="modal">
        <Dialog className="card picker company-setup" aria-label="Company setup">
          <p className="eyebrow">{`SET UP YOUR COMPANY · ${step + 1} OF ${SETUP_STEPS.length}`}</p>
          <Heading slot="title" className="title">{current.title}</Heading>
          <ol className="steps" aria-label="Steps">
            {SETUP_STEPS.map((s, i) => <li key={s.id} aria-current={i === step ? 'step' : undefined}>{s.title}</li>)}
          </ol>
          {error && <p className="error" role="alert">{error}</p>}
          <div className="actions">
            <Button className="btn" onPress={() => cloudSession.deferSetup()}>Finish later</Button>
            <Button className="btn" onPress={() => void advance(true)}>Skip for now</Button>
            <Button className="btn primary" onPress={() => void advance(false)}>
              {step + 1 < SETUP_STEPS.length ? 'Continue' : 'Finish'}
            </Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
