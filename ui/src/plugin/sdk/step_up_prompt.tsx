// The host's own prompt for the second sign-in step: a modal dialog asking
// for the six-digit code, drawn into the page that runs the SDK (the main
// page; a chip frame asks the host for it), answering the code or null when
// dismissed.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import * as Aria from 'react-aria-components';
import type { StepUpAsk } from './mfa_caps';

function StepUpDialog({ ask, done }: { ask: StepUpAsk; done: (code: string | null) => void }) {
  const [code, setCode] = useState('');
  const ready = /^\d{6}$/.test(code.trim());
  return (
    <Aria.ModalOverlay className="overlay" isOpen isDismissable onOpenChange={(open) => !open && done(null)}>
      <Aria.Modal className="card narrow kit-step-up">
        <Aria.Dialog aria-label="Confirm it's you" className="kit-step-up-body">
          <Aria.Heading slot="title" className="kit-card-title">Confirm it's you</Aria.Heading>
          {ask.chipName
            ? <p className="kit-muted kit-step-up-chip"><strong>{ask.chipName}</strong> asks you to confirm it's you. Enter the code from your authenticator app to go on.</p>
            : <p className="kit-muted">Enter the code from your authenticator app to go on.</p>}
          <form onSubmit={(e) => {
            e.preventDefault();
            if (ready) done(code.trim());
          }}>
            {/* The server's reason is shown, not the browser's: a native
                invalid field would block the next try. */}
            <Aria.TextField className="field" value={code} onChange={setCode} autoFocus validationBehavior="aria"
              isInvalid={ask.error !== null} inputMode="numeric" autoComplete="one-time-code">
              <Aria.Label>Authenticator code</Aria.Label>
              <Aria.Input maxLength={6} />
              {ask.error && <Aria.Text slot="errorMessage" className="kit-error" role="alert">{ask.error}</Aria.Text>}
            </Aria.TextField>
            <div className="actions">
              <Aria.Button className="btn" onPress={() => done(null)}>Cancel</Aria.Button>
              <Aria.Button className="btn primary" type="submit" isDisabled={!ready}>Verify</Aria.Button>
            </div>
          </form>
        </Aria.Dialog>
      </Aria.Modal>
    </Aria.ModalOverlay>
  );
}

// One prompt at a time: a second ask waits until the first is answered.
let queue: Promise<unknown> = Promise.resolve();

export function askStepUpCode(ask: StepUpAsk): Promise<string | null> {
  const turn = queue.then(() => showPrompt(ask));
  queue = turn.catch(() => null);
  return turn;
}

function showPrompt(ask: StepUpAsk): Promise<string | null> {
  if (typeof document === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    const done = (code: string | null) => {
      root.unmount();
      host.remove();
      resolve(code);
    };
    root.render(<StepUpDialog ask={ask} done={done} />);
  });
}
