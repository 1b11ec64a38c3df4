// The rich text editor as the kit hands it out: its code loads on first use.
import { lazy, Suspense } from 'react';
import type { RichEditorProps } from './rich_editor_props';

const load = () => import('./RichEditorImpl');
const Impl = lazy(load);

export function preloadRichEditor(): Promise<unknown> {
  return load();
}

export function RichEditor(props: RichEditorProps) {
  return (
    <Suspense fallback={<p className="muted novra-rte-loading">Loading editor…</p>}>
      <Impl {...props} />
    </Suspense>
  );
}
