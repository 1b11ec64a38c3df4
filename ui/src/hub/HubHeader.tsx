import type { ReactNode } from 'react';

export function HubHeader({ eyebrow, title, actions }: { eyebrow: string | null; title: string; actions?: ReactNode }) {
  return (
    <header className="hub-header">
      {eyebrow && <p className="eyebrow" id="hub-eyebrow">{eyebrow}</p>}
      <h1 className="title" id="hub-title">{title}</h1>
      {actions && <div className="header-actions">{actions}</div>}
    </header>
  );
}
