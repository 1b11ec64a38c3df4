// The interface fonts; each name is followed by the usual fall-backs.
export interface UiFont {
  id: string;
  label: string;
  stack: string;
}

export const FONTS: readonly UiFont[] = [
  { id: 'segoe', label: 'Segoe UI', stack: '"Segoe UI", "Helvetica Neue", Arial, sans-serif' },
  { id: 'grotesk', label: 'Space Grotesk', stack: '"Space Grotesk", "Segoe UI", "Helvetica Neue", Arial, sans-serif' },
  { id: 'bricolage', label: 'Bricolage', stack: '"Bricolage Grotesque", "Segoe UI", "Helvetica Neue", Arial, sans-serif' },
  { id: 'system', label: 'System', stack: 'system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, Cantarell, sans-serif' },
  { id: 'mono', label: 'JetBrains Mono', stack: '"JetBrains Mono", ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace' },
];

export const DEFAULT_FONT = 'segoe';

export function fontOf(stored: string | null): UiFont {
  return FONTS.find((f) => f.id === stored) ?? FONTS[0]!;
}
