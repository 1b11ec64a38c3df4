import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { RichText } from '../../../chips/_shared/rich_text';
import type { RichEditorProps } from '../../src/editor/rich_editor_props';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  document.documentElement.removeAttribute('data-theme');
});

// The kit's editor stands in as an element that shows the theme it was given.
function StubEditor({ theme }: RichEditorProps) {
  return <div data-testid="editor" data-theme={theme ?? 'unset'} />;
}

describe('the rich text of flow and wiki pages', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    [null, 'dark'],
  ])('hands the kit editor the host theme (%s gives %s) and follows a change of it', (host, expected) => {
    if (host) document.documentElement.setAttribute('data-theme', host);
    installTestSdk({ extra: { ui: { RichEditor: StubEditor } } });
    render(<RichText initial={[]} />);
    expect(screen.getByTestId('editor').getAttribute('data-theme')).toBe(expected);

    const other = expected === 'light' ? 'dark' : 'light';
    act(() => document.documentElement.setAttribute('data-theme', other));
    return expect.poll(() => screen.getByTestId('editor').getAttribute('data-theme')).toBe(other);
  });
});
