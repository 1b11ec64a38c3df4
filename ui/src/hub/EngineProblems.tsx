// What the program reports going wrong on its own (a damaged file it set
// aside, say): its "error" engine events, and those of its start, which came
// before this page listened and are asked for once. Each stays in view until
// the person dismisses it.
import { useEffect, useState } from 'react';
import { Button } from 'react-aria-components';
import { api } from '../engine/api';
import { bridge } from '../engine/ipc';
import { onEngineEventOf } from '../engine/events';

export interface EngineProblem {
  message: string;
  domain?: string;
}

export function problemOf(payload: unknown): EngineProblem | null {
  const p = payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
  if (p.type !== 'error' || typeof p.message !== 'string' || p.message.trim() === '') return null;
  return typeof p.domain === 'string' ? { message: p.message, domain: p.domain } : { message: p.message };
}

export function EngineProblems() {
  const [problems, setProblems] = useState<EngineProblem[]>([]);
  useEffect(() => {
    if (!bridge()) return;
    let live = true;
    const add = (found: EngineProblem[]) => {
      if (!live || found.length === 0) return;
      setProblems((list) => [...list, ...found.filter((f) => !list.some((p) => p.message === f.message))]);
    };
    const stop = onEngineEventOf('error', (e) => add([problemOf(e)].filter((p): p is EngineProblem => p !== null)));
    // Not answered, there is nothing to show: the page goes on as it would.
    api.startupErrors().then(
      (kept) => add((Array.isArray(kept) ? kept : []).map(problemOf).filter((p): p is EngineProblem => p !== null)),
      () => {});
    return () => {
      live = false;
      void stop.then((s) => s());
    };
  }, []);
  if (problems.length === 0) return null;
  return (
    <div className="engine-problems">
      {problems.map((p) => (
        <div key={p.message} className="engine-problem" role="alert" data-domain={p.domain}>
          <p>{p.message}</p>
          <Button className="btn" onPress={() => setProblems((list) => list.filter((x) => x !== p))}>Dismiss</Button>
        </div>
      ))}
    </div>
  );
}
