// What the editor's own toolbar menus do to the selected blocks.

// The formatting toolbar, left to right.
export const TOOLBAR_ORDER = [
  'list', 'turnInto', 'tableCellMerge',
  'fileCaption', 'fileReplace', 'fileRename', 'fileDelete', 'fileDownload', 'filePreview',
  'textColour', 'bold', 'italic', 'underline', 'strike', 'code',
  'align', 'link', 'more',
] as const;
export type ToolbarItem = (typeof TOOLBAR_ORDER)[number];

export const ALIGNMENTS = [
  { value: 'left', label: 'Align left' }, { value: 'center', label: 'Align center' }, { value: 'right', label: 'Align right' },
] as const;
export const LIST_TYPES = [
  { type: 'bulletListItem', label: 'Bulleted list' },
  { type: 'numberedListItem', label: 'Numbered list' },
  { type: 'checkListItem', label: 'Checklist' },
] as const;

export const TURN_INTO = [
  { label: 'Text', type: 'paragraph', props: {} },
  { label: 'Heading 1', type: 'heading', props: { level: 1 } },
  { label: 'Heading 2', type: 'heading', props: { level: 2 } },
  { label: 'Heading 3', type: 'heading', props: { level: 3 } },
  { label: 'Heading 4', type: 'heading', props: { level: 4 } },
  { label: 'Code block', type: 'codeBlock', props: {} },
  { label: 'Quote', type: 'quote', props: {} },
] as const;

// Choosing a list type: every selected block becomes it, unless the first
// selected block already is one, when they all go back to paragraphs.
export function listChoice(firstType: string | undefined, chosen: string): string {
  return firstType === chosen ? 'paragraph' : chosen;
}

// The list types the document's schema knows, in the menu's order.
export function listMenu(schemaTypes: ReadonlySet<string>) {
  return LIST_TYPES.filter((l) => schemaTypes.has(l.type));
}

// A placeholder shows only when it has text.
export function placeholderText(placeholder: string | undefined): string | null {
  const t = placeholder?.trim() ?? '';
  return t === '' ? null : t;
}

// "turn into" sets the type (and a heading's level); it never toggles back.
export function turnIntoChecked(block: { type: string; props?: Record<string, unknown> }, item: (typeof TURN_INTO)[number]): boolean {
  if (block.type !== item.type) return false;
  return item.type !== 'heading' || block.props?.level === (item.props as { level?: number }).level;
}

// Alignment applies to the selected blocks that have one.
export const alignable = (block: { props?: Record<string, unknown> }) => typeof block.props?.textAlignment === 'string';
