// The user is no longer a member of their company: the companies they can
// still open, and a way to look again.
import { useState } from 'react';
import { PlainButton } from '../ui/plain_controls';
import { errorMessage } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { useObservable } from '../session/use_observable';
import { markDeliberateSignOut } from '../storage/web_storage_wipe';
import { signOutEverywhere } from '../session/sign_out';
import { CompanyList } from './CompanyList';

export function OtherCompanies() {
  const s = useObservable(cloudSession.state);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const companies = s.companies ?? [];
  const choose = (orgId: string) => {
    setError(null);
    cloudSession.chooseCompany(orgId).catch((e: unknown) => setError(errorMessage(e)));
  };
  const checkAgain = () => {
    setError(null);
    setChecking(true);
    cloudSession.loadCompanies().finally(() => setChecking(false));
  };
  return (
    <main className="fullscreen" aria-labelledby="other-title">
      <div className="card picker">
        <p className="eyebrow">YOUR OTHER COMPANIES</p>
        <h1 id="other-title" className="title">
          {companies.length > 0 ? 'You are no longer in that company.' : 'You are no longer in a company.'}
        </h1>
        {companies.length > 0 ? (
          <CompanyList companies={companies} onChoose={choose} label="Companies you can open" />
        ) : (
          <p className="muted">There is no other company you can open right now.</p>
        )}
        {(error ?? s.loadError) && <p className="error" role="alert">{error ?? s.loadError}</p>}
        <div className="actions column">
          <PlainButton className="btn" isDisabled={checking} onPress={checkAgain}>{checking ? 'Checking…' : 'Check again'}</PlainButton>
          <PlainButton className="btn link" onPress={() => { markDeliberateSignOut(); void signOutEverywhere(); }}>Sign out</PlainButton>
        </div>
      </div>
    </main>
  );
}
