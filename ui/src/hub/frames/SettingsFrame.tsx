import { useEffect, useState } from 'react';
import { api, shellOperation } from '../../engine/api';
import { hasEngine } from '../../engine/ipc';

// The product version after its name: "…" until the shell answers, "dev"
// when it cannot.
export function useAppVersion(): string {
  const [version, setVersion] = useState(() => (hasEngine() ? '…' : 'dev'));
  useEffect(() => {
    if (!hasEngine()) return;
    shellOperation<string>('app', 'version').then((v) => setVersion(String(v)), () => setVersion('dev'));
  }, []);
  return version;
}

export function SettingsFrame({ section }: { section: string | null }) {
  const version = useAppVersion();
  const [engine, setEngine] = useState<string | null>(null);
  useEffect(() => {
    if (hasEngine()) api.version().then((v) => setEngine(String(v)), () => setEngine(null));
  }, []);
  return (
    <section className="frame settings" aria-label="Settings" data-section={section ?? 'general'}>
      <div className="panel">
        <h2 className="panel-title">About</h2>
        <dl className="facts">
          <dt>App version</dt><dd id="app-version">Novra {version}</dd>
          <dt>Engine API</dt><dd id="engine-version">{engine ?? '—'}</dd>
        </dl>
      </div>
    </section>
  );
}
