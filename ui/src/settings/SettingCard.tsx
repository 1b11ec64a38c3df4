// One card of the settings screen, found by its item id.
import type { ReactNode } from 'react';
import { itemOf } from './catalog';

export function SettingCard({ id, children, title }: { id: string; children: ReactNode; title?: string }) {
  const it = itemOf(id);
  return (
    <section className="setting-card" id={`setting-${id}`} data-item={id} aria-labelledby={`setting-${id}-title`}>
      <h3 className="setting-title" id={`setting-${id}-title`}>{title ?? it?.title ?? id}</h3>
      {children}
    </section>
  );
}

// A value that a card reads from a command: loading, read, or failed.
export type Reading<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: string };
