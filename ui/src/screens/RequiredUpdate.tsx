import { PlainButton } from '../ui/plain_controls';
import { continueWithoutUpdate, installUpdate, updateState } from '../updates/update_state';
import { useObservable } from '../session/use_observable';

export function RequiredUpdate() {
  const s = useObservable(updateState);
  const installing = s.phase === 'installing';
  const failed = s.installError !== null;
  const version = s.available?.version;
  return (
    <main className="fullscreen required-update" aria-labelledby="update-title">
      <div className="card narrow">
        <p className="eyebrow">UPDATE REQUIRED</p>
        <h1 id="update-title" className="title">{version ? `Novra ${version} is ready` : 'A new version is ready'}</h1>
        <p className="muted">
          {installing
            ? 'Installing the update — the app will restart in a moment.'
            : 'You need to update to keep using the app. It only takes a few seconds and your work is saved.'}
        </p>
        {s.available && <p className="versions">{`${s.available.currentVersion} → ${s.available.version}`}</p>}
        {failed && !installing && (
          <p className="error" role="alert">The update didn’t install. {s.installError}</p>
        )}
        <div className="actions">
          <PlainButton className="btn primary" isDisabled={installing} onPress={() => void installUpdate()}>
            {installing ? 'Updating…' : failed ? 'Retry' : 'Install & restart'}
          </PlainButton>
          {failed && !installing && (
            <PlainButton className="btn" onPress={continueWithoutUpdate}>Continue without updating</PlainButton>
          )}
        </div>
        <p className="foot">Required update · your work stays on this machine</p>
      </div>
    </main>
  );
}
