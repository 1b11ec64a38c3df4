// The inputs of the rich text editor that chips receive from the kit.
import type { Ref } from 'react';

export interface RichEditorControl {
  applyRemote(next: unknown[], base: unknown[]): void;
}

export interface RichEditorProps {
  initialContent?: unknown[];
  initialHtml?: string;
  onChange?: (blocks: unknown[]) => void;
  onChangeHtml?: (html: string) => void;
  editable?: boolean;
  theme?: 'light' | 'dark';
  placeholder?: string;
  resolveFileUrl?: (url: string, how: { purpose: 'display' | 'original'; cssWidth?: number }) => Promise<string>;
  controlRef?: Ref<RichEditorControl>;
}
