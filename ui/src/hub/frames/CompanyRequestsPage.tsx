// Help & support › "Company requests", for owners and administrators: every
// request made in the company, the waiting ones to approve or decline with
// an optional comment; one's own request can only be cancelled.
import { useCallback, useEffect, useState } from 'react';
import '../../styles/company_requests.css';
import { Button, Label, TextArea, TextField } from 'react-aria-components';
import { errorMessage } from '../../engine/errors';
import { cloudOps } from '../../server/cloud_ops';
import { cloudSession } from '../../session/cloud_session';
import { useObservable } from '../../session/use_observable';
import {
  STATUS_LABELS, readCompanyRequestEntries, type CompanyRequestEntry,
} from '../../settings/company_requests';

type Load = { state: 'loading' } | { state: 'ready'; requests: CompanyRequestEntry[] } | { state: 'failed'; message: string };

const when = (at: number | null) => (at === null ? '' : new Date(at).toLocaleString('en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }));

function RequestRow({ request, onDecided }: { request: CompanyRequestEntry; onDecided: () => void }) {
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const decide = (decision: 'approve' | 'decline' | 'cancel') => {
    setBusy(true);
    setError(null);
    const note = comment.trim();
    cloudOps.companyRequests.decide(request.id, decision, note === '' ? null : note)
      .then(onDecided, (e: unknown) => setError(errorMessage(e)))
      .finally(() => setBusy(false));
  };
  const waiting = request.status === 'pending';
  return (
    <li className="panel company-request" data-request={request.id} data-status={request.status}>
      <div className="company-request-head">
        <strong>{request.title}</strong>
        <span className={`support-badge status-${request.status}`}>{STATUS_LABELS[request.status]}</span>
      </div>
      <p className="muted small">
        {request.mine ? 'Your request' : `From ${request.by ?? 'someone in your company'}`}{request.at !== null && ` · ${when(request.at)}`}
      </p>
      {request.detail && <p>{request.detail}</p>}
      {!waiting && request.comment && <p className="muted">{`Comment: ${request.comment}`}</p>}
      {waiting && !request.mine && (
        <TextField className="field" value={comment} onChange={setComment}>
          <Label>Comment (optional)</Label>
          <TextArea rows={2} name="comment" />
        </TextField>
      )}
      {waiting && (
        <div className="actions">
          {request.mine
            ? <Button className="btn" isDisabled={busy} onPress={() => decide('cancel')}>Cancel request</Button>
            : <>
              <Button className="btn" isDisabled={busy} onPress={() => decide('decline')}>Decline</Button>
              <Button className="btn primary" isDisabled={busy} onPress={() => decide('approve')}>Approve</Button>
            </>}
        </div>
      )}
      {error && <p className="error" role="alert">{`Couldn't answer the request: ${error}`}</p>}
    </li>
  );
}

export function CompanyRequestsPage() {
  const cloud = useObservable(cloudSession.state);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const refresh = useCallback(() => {
    cloudOps.companyRequests.list().then(
      (answer) => setLoad({ state: 'ready', requests: readCompanyRequestEntries(answer, cloud.userId) }),
      (e: unknown) => setLoad({ state: 'failed', message: errorMessage(e) }),
    );
  }, [cloud.userId]);
  useEffect(() => refresh(), [refresh, cloud.activeOrgId]);
  if (load.state === 'loading') return <p className="muted">Loading your company's requests…</p>;
  if (load.state === 'failed') {
    return (
      <div className="panel">
        <p className="error" role="alert">{`Couldn't load your company's requests: ${load.message}`}</p>
        <Button className="btn" onPress={refresh}>Try again</Button>
      </div>
    );
  }
  if (load.requests.length === 0) return <p className="panel muted">No requests in your company right now.</p>;
  const waiting = load.requests.filter((r) => r.status === 'pending').length;
  return (
    <section className="company-requests" aria-label="Company requests">
      <p className="muted">{waiting === 0 ? 'Nothing is waiting for a decision.' : `${waiting} waiting for a decision.`}</p>
      <ul className="company-request-list">
        {load.requests.map((r) => <RequestRow key={`${r.id}-${r.status}`} request={r} onDecided={refresh} />)}
      </ul>
    </section>
  );
}
