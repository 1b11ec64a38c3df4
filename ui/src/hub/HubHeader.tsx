export function HubHeader({ eyebrow, title }: { eyebrow: string | null; title: string }) {
  return (
    <header className="hub-header">
      {eyebrow && <p className="eyebrow" id="hub-eyebrow">{eyebrow}</p>}
      <h1 className="title" id="hub-title">{title}</h1>
    </header>
  );
}
