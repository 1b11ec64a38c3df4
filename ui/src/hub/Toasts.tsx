import { useObservable } from '../session/use_observable';
import { Observable } from '../session/observable';

export const toasts = new Observable<{ id: number; text: string }[]>([]);
let next = 1;

export function showToast(text: string): void {
  const id = next++;
  toasts.update((list) => [...list, { id, text }]);
  setTimeout(() => toasts.update((list) => list.filter((t) => t.id !== id)), 5000);
}

export function Toasts() {
  const list = useObservable(toasts);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {list.map((t) => <div key={t.id} className="toast">{t.text}</div>)}
    </div>
  );
}
