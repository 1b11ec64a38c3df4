import { PlainButton } from '../ui/plain_controls';
import { cloudSession } from '../session/cloud_session';

// The account was blocked by its company: the user is signed out. This is
// not a sign-out the user chose, so the local data stays.
export function Blocked({ supportEmail }: { supportEmail: string | null }) {
  return (
    <main className="fullscreen" aria-labelledby="blocked-title">
      <div className="card narrow">
        <p className="eyebrow">SIGNED OUT</p>
        <h1 id="blocked-title" className="title">Your account has been blocked</h1>
        {supportEmail && <p className="muted">Ask <a href={`mailto:${supportEmail}`}>{supportEmail}</a> for help.</p>}
        <div className="actions">
          <PlainButton className="btn primary" onPress={() => void cloudSession.signOut()}>OK</PlainButton>
        </div>
      </div>
    </main>
  );
}
