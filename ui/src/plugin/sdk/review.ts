// The review functions that review-style chips share: the review of a vault
// asset loaded from its server and kept fresh, drafts that outlive a
// re-render, pin numbering, the items the viewers draw, and labels.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { VaultReviewOps } from '../../server/team_review';

// The version of the normalised coordinates pins and markup are stored in:
// fractions of the shown image or stage, origin top left.
export const NORM_VERSION = 1;

export const REVIEW_FEATURES = ['draft', 'shapes', 'groups', 'resolve', 'threads', 'hideOthers', 'ticks', 'thumb'];

export interface Annotation {
  id: string;
  kind?: string;
  x?: number;
  y?: number;
  path?: [number, number][];
  text?: string;
  view?: string;
  createdAt?: number;
  resolved?: boolean;
  norm?: number;
  [key: string]: unknown;
}

export interface ReviewComment {
  id: string;
  parentId?: string | null;
  annotationId?: string | null;
  body?: string;
  author?: string;
  createdAt?: number;
  resolved?: boolean;
  [key: string]: unknown;
}

export interface Review {
  annotations: Annotation[];
  comments: ReviewComment[];
}

const records = <T>(v: unknown): T[] =>
  (Array.isArray(v) ? v.filter((x): x is T => !!x && typeof x === 'object' && typeof (x as { id?: unknown }).id === 'string') : []);

export function readReview(answer: unknown): Review {
  const a = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  return { annotations: records<Annotation>(a.annotations), comments: records<ReviewComment>(a.comments) };
}

// Pins are numbered from 1 in the order they were made (those without a time
// last, as listed); markup has no number.
export function pinNumbers(annotations: readonly Annotation[]): Record<string, number> {
  const pins = annotations.filter((a) => (a.kind ?? 'pin') === 'pin')
    .map((a, i) => ({ a, i }))
    .sort((p, q) => (p.a.createdAt ?? Number.MAX_SAFE_INTEGER) - (q.a.createdAt ?? Number.MAX_SAFE_INTEGER) || p.i - q.i);
  const out: Record<string, number> = {};
  pins.forEach((p, n) => (out[p.a.id] = n + 1));
  return out;
}

// What the stage and image viewers draw: pins and markup with coordinates
// in the current normalisation, optionally only those of one view, and
// without resolved ones unless asked for.
export function reviewItems(review: Review, options: { view?: string; showResolved?: boolean } = {}) {
  return review.annotations
    .filter((a) => typeof a.x === 'number' && typeof a.y === 'number')
    .filter((a) => (a.norm ?? NORM_VERSION) === NORM_VERSION)
    .filter((a) => options.view === undefined || (a.view ?? options.view) === options.view)
    .filter((a) => options.showResolved === true || a.resolved !== true)
    .map((a) => ({
      id: a.id, kind: a.kind === 'markup' ? ('markup' as const) : ('pin' as const), x: a.x as number, y: a.y as number,
      ...(a.text !== undefined ? { text: a.text } : {}), ...(a.path ? { path: a.path } : {}),
    }));
}

export const viewLabels: Record<string, string> = {
  model: '3D', material: 'Material', image: 'Image', video: 'Video', uv: 'UV', texture: 'Texture',
};

// The first comment of the thread a comment belongs to; a broken or
// circular chain stops at the last comment found.
export function rootOf(comment: ReviewComment, comments: readonly ReviewComment[]): ReviewComment {
  const byId = new Map(comments.map((c) => [c.id, c]));
  const seen = new Set<string>();
  let at = comment;
  while (at.parentId && !seen.has(at.id)) {
    seen.add(at.id);
    const up = byId.get(at.parentId);
    if (!up) break;
    at = up;
  }
  return at;
}

// "Walk · frame 12" for a note made on an animation frame.
export function animStampLabel(stamp: { clip?: string | null; frame?: number | null; time?: number | null } | null | undefined): string {
  if (!stamp) return '';
  const parts: string[] = [];
  if (stamp.clip) parts.push(stamp.clip);
  if (typeof stamp.frame === 'number') parts.push(`frame ${Math.round(stamp.frame)}`);
  else if (typeof stamp.time === 'number') parts.push(`${stamp.time.toFixed(2)} s`);
  return parts.join(' · ');
}

// Drafts keyed by chip and subject, kept for the page's life so that a
// half-written note survives the view being drawn again.
const drafts = new Map<string, string>();
export function useDraft(key: string): [string, (text: string) => void, () => void] {
  const [, redraw] = useState(0);
  const set = useCallback((t: string) => {
    drafts.set(key, t);
    redraw((n) => n + 1);
  }, [key]);
  const clear = useCallback(() => {
    drafts.delete(key);
    redraw((n) => n + 1);
  }, [key]);
  return [drafts.get(key) ?? '', set, clear];
}

export interface ReviewState {
  review: Review;
  loading: boolean;
  error: string | null;
}

// The review of one vault asset and the writes that change it; each write
// loads the review again, and only the latest load is applied.
export function makeUseReview(ops: () => VaultReviewOps) {
  return function useReview(assetId: string | null) {
    const [state, setState] = useState<ReviewState>({ review: { annotations: [], comments: [] }, loading: assetId !== null, error: null });
    const epoch = useRef(0);
    const load = useCallback(async () => {
      if (assetId === null) return;
      const mine = ++epoch.current;
      setState((s) => ({ ...s, loading: true }));
      try {
        const review = readReview(await ops().review(assetId));
        if (mine === epoch.current) setState({ review, loading: false, error: null });
      } catch (e) {
        if (mine === epoch.current) setState((s) => ({ ...s, loading: false, error: e instanceof Error ? e.message : String(e) }));
      }
    }, [assetId]);
    useEffect(() => {
      void load();
    }, [load]);
    const write = useCallback(<A extends unknown[]>(run: (id: string, ...args: A) => Promise<unknown>) => async (...args: A) => {
      if (assetId === null) throw new Error('review: no asset');
      const answer = await run(assetId, ...args);
      await load();
      return answer;
    }, [assetId, load]);
    const o = ops();
    return {
      ...state,
      refresh: load,
      addAnnotation: write(o.addAnnotation),
      updateAnnotation: write(o.updateAnnotation),
      removeAnnotation: write(o.removeAnnotation),
      addComment: write(o.addComment),
      updateComment: write(o.updateComment),
      removeComment: write(o.removeComment),
      resolve: write(o.resolve),
    };
  };
}
