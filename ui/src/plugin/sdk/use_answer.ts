// A hook over one team-server read: {data, loading, error} and a reload,
// asked again when the key changes.
import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../../engine/errors';

export function useAnswer<T>(read: () => Promise<T>, key = '') {
  const [state, setState] = useState<{ data: T | null; loading: boolean; error: string | null }>({ data: null, loading: true, error: null });
  const [round, setRound] = useState(0);
  const reload = useCallback(() => setRound((n) => n + 1), []);
  useEffect(() => {
    let live = true;
    read().then(
      (data) => { if (live) setState({ data, loading: false, error: null }); },
      (e: unknown) => { if (live) setState((s) => ({ ...s, loading: false, error: errorMessage(e) })); },
    );
    return () => { live = false; };
    // The read is taken anew for each key and reload, not for each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, round]);
  return { ...state, reload };
}
