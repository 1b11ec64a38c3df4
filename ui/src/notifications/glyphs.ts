// Entries name their icon by kind ("bell", "calendar", …); the bundled symbol
// font knows other names for most of them, so the drawer maps each kind to a
// glyph the font has. A name that is no kind (a chip's own glyph) is kept.
const GLYPHS: Readonly<Record<string, string>> = {
  bell: 'notifications',
  calendar: 'calendar_month',
  star: 'star',
  briefcase: 'work',
  shield: 'shield',
  chat: 'chat',
  link: 'link',
};

const GLYPH_NAME = /^[a-z0-9_]{1,40}$/;

export function notificationGlyph(icon: string): string {
  const key = icon.trim().toLowerCase();
  const mapped = GLYPHS[key];
  if (mapped) return mapped;
  return GLYPH_NAME.test(icon) ? icon : GLYPHS.bell!;
}
