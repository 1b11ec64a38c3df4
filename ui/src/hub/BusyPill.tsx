// Shown while cloud calls have waited for a retry for a moment; gone as soon
// as none waits.
import { useEffect, useState } from 'react';
import { waitingCalls } from '../cloud/retry';
import { hostConfig } from '../engine/host_config';
import { useObservable } from '../session/use_observable';

const SHOW_AFTER_MS = 400;

export function BusyPill() {
  const waiting = useObservable(waitingCalls);
  const config = useObservable(hostConfig);
  // The time since when calls have been waiting without a pause.
  const [since, setSince] = useState<number | null>(null);
  const [now, setNow] = useState(0);
  useEffect(() => waitingCalls.subscribe(() => {
    setSince((s) => (waitingCalls.get() === 0 ? null : s ?? Date.now()));
  }), []);
  useEffect(() => {
    if (since === null) return;
    const t = setTimeout(() => setNow(Date.now()), SHOW_AFTER_MS);
    return () => clearTimeout(t);
  }, [since]);
  if (waiting === 0 || since === null || now - since < SHOW_AFTER_MS) return null;
  return <div className="busy-pill" role="status">{`${config.productName ?? 'Novra'} is busy — retrying…`}</div>;
}
