// The block editor behind RichEditor, loaded on first use: BlockNote with
// its emoji picker (":" opens it), its formatting toolbar, and our own
// merge of remote documents.
import '@blocknote/core/fonts/inter.css';
import '@blocknote/ariakit/style.css';
import '../styles/editor.css';
import { useEffect, useImperativeHandle, useMemo, useRef } from 'react';
import { BlockNoteEditor, type Block, type PartialBlock } from '@blocknote/core';
import { FormattingToolbarController, useCreateBlockNote } from '@blocknote/react';
import { BlockNoteView } from '@blocknote/ariakit';
import { FileWidths } from './file_widths';
import { EMPTY_PARAGRAPH, planRemote } from './remote_merge';
import { placeholderText } from './toolbar_rules';
import { NovraToolbar } from './Toolbar';
import type { RichEditorProps } from './rich_editor_props';

type Editor = BlockNoteEditor;

// One transaction, kept out of the undo history and not reported as a local change.
export function applyRemote(editor: Editor, next: Block[], base: Block[], quiet: { current: boolean }): void {
  const plan = planRemote(editor.document, base, next);
  if (plan.kind === 'none') return;
  quiet.current = true;
  try {
    editor.transact((tr) => {
      tr.setMeta('addToHistory', false);
      if (plan.kind === 'replaceAll') editor.replaceBlocks(editor.document, plan.blocks as PartialBlock[]);
      else if (plan.kind === 'replace') editor.replaceBlocks(plan.remove, plan.insert as PartialBlock[]);
      else if (plan.after) editor.insertBlocks(plan.insert as PartialBlock[], plan.after, 'after');
      else if (plan.before) editor.insertBlocks(plan.insert as PartialBlock[], plan.before, 'before');
      else editor.replaceBlocks(editor.document, (plan.insert.length ? plan.insert : [EMPTY_PARAGRAPH]) as PartialBlock[]);
    });
  } finally {
    quiet.current = false;
  }
}

export default function RichEditorImpl(p: RichEditorProps) {
  const placeholder = placeholderText(p.placeholder);
  const quiet = useRef(false);
  const resolve = p.resolveFileUrl;
  const resolveRef = useRef(resolve);
  useEffect(() => { resolveRef.current = resolve; }, [resolve]);
  const holder = useRef<HTMLDivElement>(null);
  // The width observers live while the editor is mounted: made on first
  // use (the blocks ask before this component's own effects run) and
  // released when it unmounts.
  const widths = useRef<FileWidths | null>(null);
  useEffect(() => () => {
    widths.current?.dispose();
    widths.current = null;
  }, []);
  const editor = useCreateBlockNote({
    initialContent: p.initialContent && p.initialContent.length > 0 ? (p.initialContent as PartialBlock[]) : undefined,
    placeholders: placeholder ? { default: placeholder, emptyDocument: placeholder } : undefined,
    resolveFileUrl: resolve
      ? (url) => {
          const current = resolveRef.current!;
          widths.current ??= new FileWidths(() => holder.current);
          return widths.current.resolve(url, current);
        }
      : undefined,
  }, []);
  // Created once per mount: later changes of the initial content come
  // through applyRemote instead.
  const initialHtml = useRef(p.initialHtml);
  useEffect(() => {
    if ((p.initialContent?.length ?? 0) > 0 || !initialHtml.current) return;
    const blocks = editor.tryParseHTMLToBlocks(initialHtml.current);
    if (blocks.length === 0) return;
    quiet.current = true;
    try {
      editor.replaceBlocks(editor.document, blocks);
    } finally {
      quiet.current = false;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor]);
  useImperativeHandle(p.controlRef, () => ({
    applyRemote: (next: unknown[], base: unknown[]) => applyRemote(editor, next as Block[], base as Block[], quiet),
  }), [editor]);
  const onChange = useMemo(() => () => {
    if (quiet.current) return;
    p.onChange?.(editor.document);
    p.onChangeHtml?.(editor.blocksToHTMLLossy(editor.document));
  }, [editor, p]);
  return (
    <div className="novra-rte" data-theme={p.theme ?? 'light'} ref={holder}>
      <BlockNoteView editor={editor} editable={p.editable ?? true} theme={p.theme ?? 'light'} onChange={onChange} emojiPicker formattingToolbar={false}>
        <FormattingToolbarController formattingToolbar={() => <NovraToolbar resolveFileUrl={resolve} />} />
      </BlockNoteView>
    </div>
  );
}
