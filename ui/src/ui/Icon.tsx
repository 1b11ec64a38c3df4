// A glyph of the bundled icon font, hidden from assistive technology: the
// control around it carries the name.
export function Icon({ name, className }: { name: string; className?: string }) {
  return <span className={`icon${className ? ` ${className}` : ''}`} aria-hidden="true">{name}</span>;
}
