// The editor's formatting toolbar: BlockNote's own buttons where they do
// what we want, our menus (list, turn into, align, more) and our download,
// in the order of TOOLBAR_ORDER.
import type { ReactElement } from 'react';
import type { Block, BlockNoteEditor } from '@blocknote/core';
import {
  BasicTextStyleButton, ColorStyleButton, CreateLinkButton, FileCaptionButton, FileDeleteButton, FilePreviewButton,
  FileRenameButton, FileReplaceButton, TableCellMergeButton, useBlockNoteEditor, useComponentsContext, useEditorState,
} from '@blocknote/react';
import { alignable, ALIGNMENTS, listChoice, listMenu, TOOLBAR_ORDER, TURN_INTO, turnIntoChecked, type ToolbarItem } from './toolbar_rules';
import type { ResolveFileUrl } from './file_widths';

type Editor = BlockNoteEditor;
type AnyBlock = Block;

function selected(editor: Editor): AnyBlock[] {
  return (editor.getSelection()?.blocks ?? [editor.getTextCursorPosition().block]) as AnyBlock[];
}

// A toolbar trigger with its small arrow, opening one of our menus.
function MenuButton({ label, items, test }: { label: string; test: string; items: { label: string; checked?: boolean; onClick: () => void }[] }) {
  const C = useComponentsContext()!;
  return (
    <C.Generic.Menu.Root>
      <C.Generic.Menu.Trigger>
        <C.FormattingToolbar.Button className="bn-button novra-rte__trigger" data-test={test} label={label} mainTooltip={label}>
          <span>{label}</span><span className="novra-rte__arrow" aria-hidden="true">▾</span>
        </C.FormattingToolbar.Button>
      </C.Generic.Menu.Trigger>
      <C.Generic.Menu.Dropdown className="bn-menu-dropdown novra-rte__menu">
        {items.map((i) => (
          <C.Generic.Menu.Item key={i.label} className="bn-menu-item" checked={i.checked} onClick={i.onClick}>{i.label}</C.Generic.Menu.Item>
        ))}
      </C.Generic.Menu.Dropdown>
    </C.Generic.Menu.Root>
  );
}

function ListMenu() {
  const editor = useBlockNoteEditor() as unknown as Editor;
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const ed = e as unknown as Editor;
      if (!ed.isEditable) return undefined;
      return { first: selected(ed)[0]?.type, types: listMenu(new Set(Object.keys(ed.schema.blockSchema))).map((l) => l.type).join(',') };
    },
  });
  if (!state) return null;
  const menu = listMenu(new Set(state.types.split(',')));
  if (menu.length === 0) return null;
  return (
    <MenuButton label="List" test="novra-list" items={menu.map((l) => ({
      label: l.label, checked: state.first === l.type,
      onClick: () => {
        const type = listChoice(state.first, l.type);
        editor.focus();
        editor.transact(() => { for (const b of selected(editor)) editor.updateBlock(b, { type } as never); });
      },
    }))} />
  );
}

function TurnIntoMenu() {
  const editor = useBlockNoteEditor() as unknown as Editor;
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const ed = e as unknown as Editor;
      if (!ed.isEditable) return undefined;
      const first = selected(ed)[0];
      if (!first || first.content === undefined) return undefined;
      return { type: first.type, level: (first.props as { level?: number }).level, known: Object.keys(ed.schema.blockSchema).join(',') };
    },
  });
  if (!state) return null;
  const known = new Set(state.known.split(','));
  const items = TURN_INTO.filter((t) => known.has(t.type));
  return (
    <MenuButton label="Turn into" test="novra-turn-into" items={items.map((t) => ({
      label: t.label, checked: turnIntoChecked({ type: state.type, props: { level: state.level } }, t),
      onClick: () => {
        editor.focus();
        editor.transact(() => { for (const b of selected(editor)) editor.updateBlock(b, { type: t.type, props: t.props } as never); });
      },
    }))} />
  );
}

function AlignMenu() {
  const editor = useBlockNoteEditor() as unknown as Editor;
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const ed = e as unknown as Editor;
      const first = selected(ed)[0];
      if (!ed.isEditable || !first || !alignable(first)) return undefined;
      return { current: (first.props as { textAlignment: string }).textAlignment };
    },
  });
  if (!state) return null;
  return (
    <MenuButton label="Align" test="novra-align" items={ALIGNMENTS.map((a) => ({
      label: a.label, checked: state.current === a.value,
      onClick: () => {
        editor.focus();
        editor.transact(() => {
          for (const b of selected(editor)) if (alignable(b)) editor.updateBlock(b, { props: { textAlignment: a.value } } as never);
        });
      },
    }))} />
  );
}

function MoreMenu() {
  const editor = useBlockNoteEditor() as unknown as Editor;
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const ed = e as unknown as Editor;
      return ed.isEditable ? { nest: ed.canNestBlock(), unnest: ed.canUnnestBlock() } : undefined;
    },
  });
  if (!state) return null;
  return (
    <MenuButton label="More" test="novra-more" items={[
      { label: 'Indent', onClick: () => { if (editor.canNestBlock()) { editor.focus(); editor.nestBlock(); } } },
      { label: 'Outdent', onClick: () => { if (editor.canUnnestBlock()) { editor.focus(); editor.unnestBlock(); } } },
    ]} />
  );
}

// Opens the file's original, through the host, in a new tab without an opener.
function DownloadButton({ resolveFileUrl }: { resolveFileUrl?: ResolveFileUrl }) {
  const C = useComponentsContext()!;
  const editor = useBlockNoteEditor() as unknown as Editor;
  const url = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      const blocks = selected(e as unknown as Editor);
      const u = blocks.length === 1 ? (blocks[0]!.props as { url?: unknown }).url : undefined;
      return typeof u === 'string' && u !== '' ? u : undefined;
    },
  });
  if (!resolveFileUrl || !url) return null;
  const download = () => {
    resolveFileUrl(url, { purpose: 'original' }).then((address) => {
      window.open(address, '_blank', 'noopener,noreferrer');
    }, () => {});
  };
  return <C.FormattingToolbar.Button className="bn-button" data-test="novra-download" label="Download" mainTooltip="Download" onClick={download}>⤓</C.FormattingToolbar.Button>;
}

export function toolbarItems(resolveFileUrl?: ResolveFileUrl): Record<ToolbarItem, ReactElement> {
  return {
    list: <ListMenu key="list" />,
    turnInto: <TurnIntoMenu key="turnInto" />,
    tableCellMerge: <TableCellMergeButton key="tableCellMerge" />,
    fileCaption: <FileCaptionButton key="fileCaption" />,
    fileReplace: <FileReplaceButton key="fileReplace" />,
    fileRename: <FileRenameButton key="fileRename" />,
    fileDelete: <FileDeleteButton key="fileDelete" />,
    fileDownload: <DownloadButton key="fileDownload" resolveFileUrl={resolveFileUrl} />,
    filePreview: <FilePreviewButton key="filePreview" />,
    textColour: <ColorStyleButton key="textColour" />,
    bold: <BasicTextStyleButton key="bold" basicTextStyle="bold" />,
    italic: <BasicTextStyleButton key="italic" basicTextStyle="italic" />,
    underline: <BasicTextStyleButton key="underline" basicTextStyle="underline" />,
    strike: <BasicTextStyleButton key="strike" basicTextStyle="strike" />,
    code: <BasicTextStyleButton key="code" basicTextStyle="code" />,
    align: <AlignMenu key="align" />,
    link: <CreateLinkButton key="link" />,
    more: <MoreMenu key="more" />,
  };
}

export function NovraToolbar({ resolveFileUrl }: { resolveFileUrl?: ResolveFileUrl }) {
  const C = useComponentsContext()!;
  const items = toolbarItems(resolveFileUrl);
  return <C.FormattingToolbar.Root className="bn-toolbar bn-formatting-toolbar novra-rte__toolbar">{TOOLBAR_ORDER.map((id) => items[id])}</C.FormattingToolbar.Root>;
}
