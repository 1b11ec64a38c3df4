// The first run of a team-server user: a short tour of their profile, or
// only the new password when the server demands one.
import { useState, type FormEvent } from 'react';
import { Button, Dialog, Form, Heading, Input, Label, Modal, ModalOverlay, TextField } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { newPasswordProblem } from '../session/password_rules';
import { changePassword, teamSession } from '../session/team_server';
import { KEYS } from '../storage/keys';
import { writeKey } from '../storage/local_store';
import { rerunGate } from '../shell/gate_tick';

export const FIRST_RUN_STEPS = ['Sign in', 'Your info', 'Profile photo', 'Interests', 'Learning goals', 'Portfolio link', 'Chips'];

function finish(): void {
  writeKey(KEYS.onboardedPrefix + (teamSession.get().user ?? '__anon__'), '1');
  rerunGate();
}

function PasswordStep({ onDone }: { onDone: () => void }) {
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
      <Button type="submit" className="btn primary wide" isDisabled={busy}>Save password</Button>
    </Form>
  );
}

export function FirstRun({ passwordOnly }: { passwordOnly: boolean }) {
  const [step, setStep] = useState(passwordOnly ? 0 : 1);
  const done = step >= FIRST_RUN_STEPS.length;
  return (
    <ModalOverlay className="overlay" isOpen isDismissable={false}>
      <Modal className="modal">
        <Dialog className="card picker first-run" aria-label="First run">
          {passwordOnly ? (
            <PasswordStep onDone={finish} />
          ) : done ? (
            <>
              <p className="eyebrow">ALL SET</p>
              <Heading slot="title" className="title">Welcome to Novra.</Heading>
              <div className="actions"><Button className="btn primary" onPress={finish}>Open Novra</Button></div>
            </>
          ) : (
            <>
              <p className="eyebrow">{`STEP ${step + 1} OF ${FIRST_RUN_STEPS.length}`}</p>
              <Heading slot="title" className="title">{FIRST_RUN_STEPS[step]}</Heading>
              <ol className="steps" aria-label="Steps">
                {FIRST_RUN_STEPS.map((s, i) => <li key={s} aria-current={i === step ? 'step' : undefined}>{s}</li>)}
              </ol>
              <p className="muted">You can change all of this later in your profile.</p>
              <div className="actions">
                {step > 1 && <Button className="btn" onPress={() => setStep(step - 1)}>Back</Button>}
                <Button className="btn primary" onPress={() => setStep(step + 1)}>Next</Button>
              </div>
            </>
          )}
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
