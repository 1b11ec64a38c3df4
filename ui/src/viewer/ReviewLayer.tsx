// Review pins and markup over the stage: a press places a pin, a drag draws a
// line, both in fractions of the stage's size.
import { useCallback, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import type { Tool } from './ViewerToolbar';
import type { ReviewItem } from './viewer_props';

export function ReviewLayer({ tool, review, onChange }: { tool: Tool; review: ReviewItem[]; onChange: (items: ReviewItem[]) => void }) {
  const drawing = useRef<[number, number][] | null>(null);
  const place = useCallback((e: ReactPointerEvent<HTMLElement>): [number, number] => {
    const r = e.currentTarget.getBoundingClientRect();
    return [(e.clientX - r.left) / Math.max(1, r.width), (e.clientY - r.top) / Math.max(1, r.height)];
  }, []);
  const reviewDown = (e: ReactPointerEvent<HTMLElement>) => {
    const [x, y] = place(e);
    if (tool === 'annotate') onChange([...review, { id: `pin-${review.length + 1}`, kind: 'pin', x, y }]);
    if (tool === 'markup') drawing.current = [[x, y]];
  };
  const reviewMove = (e: ReactPointerEvent<HTMLElement>) => {
    if (drawing.current) drawing.current.push(place(e));
  };
  const reviewUp = () => {
    const path = drawing.current;
    drawing.current = null;
    if (path && path.length > 1) onChange([...review, { id: `mark-${review.length + 1}`, kind: 'markup', x: path[0]![0], y: path[0]![1], path }]);
  };
  return (
    <div className={`viewer-review${tool !== 'none' ? ' viewer-review--active' : ''}`} onPointerDown={reviewDown} onPointerMove={reviewMove} onPointerUp={reviewUp}>
      <svg viewBox="0 0 1 1" preserveAspectRatio="none" aria-hidden="true">
        {review.filter((r) => r.kind === 'markup').map((r) => (
          <polyline key={r.id} points={(r.path ?? []).map(([x, y]) => `${x},${y}`).join(' ')} />
        ))}
      </svg>
      {review.filter((r) => r.kind === 'pin').map((r, i) => (
        <span key={r.id} className="viewer-pin" style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%` }}>{i + 1}</span>
      ))}
    </div>
  );
}
