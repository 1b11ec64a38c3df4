import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { RichEditor } from '../../src/editor/RichEditor';
import type { RichEditorControl } from '../../src/editor/rich_editor_props';

afterEach(cleanup);

const para = (id: string, text: string) => ({ id, type: 'paragraph', props: { textColor: 'default', backgroundColor: 'default', textAlignment: 'left' }, content: [{ type: 'text', text, styles: {} }], children: [] });

describe('the rich text editor', () => {
  // The editor's first load transforms a large module: on a loaded machine it
  // can take tens of seconds.
  it('says it is loading, then shows the document, and merges remote changes without reporting them', async () => {
    const onChange = vi.fn();
    const control = createRef<RichEditorControl>();
    const open = [para('a', 'First'), para('b', 'Second'), para('c', 'Third')];
    render(<RichEditor initialContent={open} onChange={onChange} controlRef={control} />);
    expect(screen.getByText('Loading editor…')).toBeTruthy();
    // The editor's code loads on first use, which takes a while on a loaded machine.
    await screen.findByText('Second', undefined, { timeout: 60_000 });
    expect(document.querySelector('.novra-rte')).toBeTruthy();

    act(() => control.current!.applyRemote([para('a', 'First'), para('b', 'Second, edited'), para('c', 'Third')], open));
    expect(await screen.findByText('Second, edited')).toBeTruthy();
    expect(screen.getByText('First')).toBeTruthy();
    expect(onChange).not.toHaveBeenCalled();

    // From a base that is not what is open: the whole document is replaced.
    act(() => control.current!.applyRemote([para('q', 'Only this')], [para('x', 'Other')]));
    expect(await screen.findByText('Only this')).toBeTruthy();
    expect(screen.queryByText('First')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  }, 90_000);

  it('starts from HTML when no blocks are given', async () => {
    render(<RichEditor initialHtml="<h2>Brief</h2><ul><li>one</li><li>two</li></ul>" />);
    expect(await screen.findByText('Brief', undefined, { timeout: 60_000 })).toBeTruthy();
    expect(screen.getByText('two')).toBeTruthy();
  }, 90_000);
});
