// The product version after its name: "…" until the shell answers, "dev"
// when it cannot.
import { useEffect, useState } from 'react';
import { shellOperation } from '../engine/api';
import { hasEngine } from '../engine/ipc';

export function useAppVersion(): string {
  const [version, setVersion] = useState(() => (hasEngine() ? '…' : 'dev'));
  useEffect(() => {
    if (!hasEngine()) return;
    shellOperation<string>('app', 'version').then((v) => setVersion(String(v)), () => setVersion('dev'));
  }, []);
  return version;
}
