// Sign-in: with an e-mailed code to the cloud account, or with a password
// to the company's own team server.
import { useEffect, useState, type FormEvent } from 'react';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import {
  afterFailure, afterSuccess, attemptsLeft, FRESH_ATTEMPTS, holdMessage, holdOver, isHeld, type AttemptState,
} from '../session/login_attempts';
import { domainRefusal, readServerSetup, UNKNOWN_SETUP, type ServerSetup } from '../session/server_setup';
import { login, register, serverUrl, ServerHttpError, setServerUrl } from '../session/team_server';
import { Icon } from '../ui/Icon';
import { PlainButton, PlainCheckbox, PlainTabs, PlainTextField } from '../ui/plain_controls';

function CloudSignIn() {
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [sent, setSent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (!sent) {
        await cloudSession.sendCode(email.trim());
        setSent(true);
      } else {
        await cloudSession.verifyCode(email.trim(), code.trim());
      }
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="signin-form" onSubmit={(e) => void submit(e)}>
      <h2 className="form-title">Sign in with your work email</h2>
      <PlainTextField label="Work email" type="email" value={email} onChange={setEmail} isRequired isDisabled={sent} autoFocus
        input={{ name: 'email', placeholder: 'you@studio.com' }} />
      {sent && (
        <PlainTextField label="Code from the email" value={code} onChange={setCode} isRequired autoFocus
          input={{ name: 'code', inputMode: 'numeric', autoComplete: 'one-time-code' }} />
      )}
      {sent && <p className="muted small">We sent a code to {email.trim()}.</p>}
      {error && <p className="error" role="alert">{error}</p>}
      <PlainButton type="submit" className="btn primary wide" isDisabled={busy}>
        {sent ? 'Sign in' : 'Email me a code'}
      </PlainButton>
      {sent && (
        <PlainButton className="btn link" onPress={() => { setSent(false); setCode(''); setError(null); }}>
          Use another email
        </PlainButton>
      )}
    </form>
  );
}

function failureText(failure: unknown, left: number): string {
  const base = failure instanceof ServerHttpError && failure.status === 401
    ? 'That email or password is not right.'
    : failure instanceof TypeError ? 'Can’t reach that server from this device.' : errorMessage(failure);
  return `${base} ${left === 1 ? '1 attempt left.' : `${left} attempts left.`}`;
}

// A clock that ticks every second while `active`.
function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const first = setTimeout(() => setNow(Date.now()), 0);
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => {
      clearTimeout(first);
      clearInterval(t);
    };
  }, [active]);
  return now;
}

// What the server at `address` says about itself, asked again a moment
// after the address stops changing; an answer for an older address is
// dropped.
function useServerSetup(address: string): ServerSetup {
  const [setup, setSetup] = useState<{ address: string; setup: ServerSetup }>({ address: '', setup: UNKNOWN_SETUP });
  useEffect(() => {
    let current = true;
    const t = setTimeout(() => {
      void readServerSetup(address).then((answer) => {
        if (current) setSetup({ address, setup: answer });
      });
    }, 300);
    return () => {
      current = false;
      clearTimeout(t);
    };
  }, [address]);
  return setup.address === address ? setup.setup : UNKNOWN_SETUP;
}

function ServerSignIn() {
  const [address, setAddress] = useState(serverUrl());
  const setup = useServerSetup(address);
  const [displayName, setDisplayName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [keep, setKeep] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [recorded, setAttempts] = useState<AttemptState>(FRESH_ATTEMPTS);
  const now = useNow(recorded.holdUntil !== null);
  // Once the hold is over the count starts again at three.
  const attempts = holdOver(recorded, now);
  const held = isHeld(attempts, now);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (held) return;
    setError(null);
    const refused = domainRefusal(email, setup.approvedDomain);
    if (refused) {
      setError(refused);
      return;
    }
    setBusy(true);
    setServerUrl(address);
    if (setup.firstRun) {
      try {
        await register(email.trim(), password, displayName.trim(), keep);
      } catch (failure) {
        setError(errorMessage(failure));
      } finally {
        setBusy(false);
      }
      return;
    }
    try {
      await login(email.trim(), password, keep);
      setAttempts(afterSuccess());
    } catch (failure) {
      const next = afterFailure(recorded, Date.now());
      setAttempts(next);
      if (!isHeld(next, Date.now())) setError(failureText(failure, attemptsLeft(next)));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="signin-form" onSubmit={(e) => void submit(e)}>
      <h2 className="form-title">
        {setup.firstRun ? 'First run — create the first account (becomes the team admin)' : 'Sign in to your company server'}
      </h2>
      <PlainTextField label="Server address" value={address} onChange={setAddress} isRequired
        input={{ name: 'server', placeholder: 'https://studio.example.com' }} />
      {setup.firstRun && (
        <PlainTextField label="Display name" value={displayName} onChange={setDisplayName} isRequired
          input={{ name: 'displayName', autoComplete: 'name' }} />
      )}
      <PlainTextField label="Work email" type="email" value={email} onChange={setEmail} isRequired
        input={{ name: 'username', autoComplete: 'username', placeholder: setup.approvedDomain ? `you@${setup.approvedDomain}` : undefined }} />
      <PlainTextField label="Password" type="password" value={password} onChange={setPassword} isRequired
        input={{ name: 'password', autoComplete: setup.firstRun ? 'new-password' : 'current-password' }} />
      <PlainCheckbox className="checkbox" isSelected={keep} onChange={setKeep}>
        <span className="checkbox-box" aria-hidden="true"><Icon name="check" /></span>
        Keep me signed in
      </PlainCheckbox>
      {held && <p className="error" role="alert">{holdMessage(attempts, now)}</p>}
      {!held && error && <p className="error" role="alert">{error}</p>}
      <PlainButton type="submit" className="btn primary wide" isDisabled={busy || held}>
        {setup.firstRun ? 'Create account' : 'Sign in'}
      </PlainButton>
    </form>
  );
}

export function SignIn() {
  return (
    <main className="fullscreen signin">
      <section className="brand-pane" aria-label="Novra">
        <div className="brand-mark">Novra</div>
        <p className="brand-line">The workspace your studio keeps open all day.</p>
      </section>
      <section className="form-pane">
        <PlainTabs className="signin-tabs" listClassName="segmented" listLabel="How to sign in" tabClassName="segment"
          defaultSelected="cloud" tabs={[
            { id: 'cloud', label: 'Novra account', panel: <CloudSignIn /> },
            { id: 'server', label: 'Company server', panel: <ServerSignIn /> },
          ]} />
      </section>
    </main>
  );
}
