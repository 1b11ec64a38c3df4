// The kit's composite components as a chip meets them: every name the kit
// hands out is there, the keyboard moves the way each one says, and the
// review and mention helpers under them read what they are given.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { kit } from '../../src/plugin/sdk/kit';
import { mentionAt } from '../../src/plugin/sdk/kit/mentions';
import { nextZoom } from '../../src/plugin/sdk/kit/ImageStage';
import { timecode } from '../../src/plugin/sdk/kit/VideoStage';
import { animStampLabel, pinNumbers, readReview, reviewItems, rootOf } from '../../src/plugin/sdk/review';
import { mfaErrorKind } from '../../src/plugin/sdk/mfa_caps';
import { ServerHttpError } from '../../src/session/team_server';

afterEach(cleanup);

const NAMES = ['OsSectionTabs', 'OsSegmented', 'OsDrawer', 'OsDrawerRow', 'SidebarNav', 'SearchPill', 'OsTagPicker', 'AuthGate',
  'StorageSignIn', 'EmbedCard', 'RefPicker', 'MentionTextarea', 'SosComposer', 'ImageStage', 'VideoStage', 'VideoFrameStrip',
  'ReviewThumb', 'PopoverDialog', 'PopoverButton', 'MenuItemContent', 'MenuButton', 'ContextMenu'] as const;

describe('the kit', () => {
  it('hands out every composite component', () => {
    for (const name of NAMES) expect(typeof (kit as Record<string, unknown>)[name], name).toBe('function');
  });

  it('OsSegmented keeps one choice and tells of a new one only', () => {
    const onChange = vi.fn();
    render(<kit.OsSegmented label="View" value="grid" onChange={onChange} options={[{ id: 'grid', label: 'Grid' }, { id: 'list', label: 'List' }]} />);
    const grid = screen.getByRole('radio', { name: 'Grid' });
    expect(grid.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(grid);
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('radio', { name: 'List' }));
    expect(onChange).toHaveBeenCalledWith('list');
  });

  it('MentionTextarea offers people after "@" and puts the chosen one in with Enter', () => {
    const people = [{ username: 'ana', displayName: 'Ana Lee' }, { username: 'bo', displayName: 'Bo Ray' }];
    let text = '';
    const view = render(<kit.MentionTextarea label="Note" value={text} onChange={(t) => (text = t)} people={people} />);
    const area = screen.getByRole('combobox', { name: 'Note' }) as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: 'hi @b', selectionStart: 5 } });
    view.rerender(<kit.MentionTextarea label="Note" value={text} onChange={(t) => (text = t)} people={people} />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Bo Ray@bo']);
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(text).toBe('hi @bo ');
  });

  it('ContextMenu opens with Shift+F10 and runs the chosen action', async () => {
    const onAction = vi.fn();
    render(<kit.ContextMenu items={[{ id: 'rename', label: 'Rename' }, { id: 'delete', label: 'Delete', note: 'Moves it to the trash' }]} onAction={onAction}>
      <button type="button">Asset</button>
    </kit.ContextMenu>);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Asset' }), { key: 'F10', shiftKey: true });
    const item = await screen.findByRole('menuitem', { name: /Delete/ });
    act(() => {
      fireEvent.click(item);
    });
    await waitFor(() => expect(onAction).toHaveBeenCalledWith('delete'));
  });

  it('SosComposer sends only when it says something, and says when it is sent', async () => {
    const onSend = vi.fn(async () => {});
    render(<kit.SosComposer onSend={onSend} />);
    const send = screen.getByRole('button', { name: 'Send' });
    expect(send.hasAttribute('disabled')).toBe(true);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'Render farm is down' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Sent. Someone will get back to you.')).toBeTruthy();
    expect(onSend).toHaveBeenCalledWith({ text: 'Render farm is down', level: 'normal' });
  });
});

describe('the helpers under the kit', () => {
  it.each([
    ['@', 1, ['ana', 'anders', 'bo']],
    ['hey @an', 7, ['ana', 'anders']],
    ['hey @ray', 8, ['bo']],
    ['mail@an', 7, null],
    ['@zz', 3, []],
  ] as const)('mention in %j at %d', (text, caret, users) => {
    const people = [{ username: 'ana' }, { username: 'anders' }, { username: 'bo', displayName: 'Bo Ray' }];
    const m = mentionAt(text, caret, people);
    expect(m === null ? null : m.matches.map((p) => p.username)).toEqual(users);
  });

  it('zooms along its steps and writes timecodes at the video\u2019s rate', () => {
    expect([nextZoom(1, 1), nextZoom(1, -1), nextZoom(8, 1), nextZoom(0.25, -1), nextZoom(1.2, 1)]).toEqual([1.5, 0.75, 8, 0.25, 1.5]);
    expect([timecode(0, 24), timecode(1.5, 24), timecode(3661 + 23 / 24, 24)]).toEqual(['00:00:00:00', '00:00:01:12', '01:01:01:23']);
  });

  it('numbers pins by when they were made and draws the open ones of a view', () => {
    const review = readReview({
      annotations: [
        { id: 'b', kind: 'pin', x: 0.5, y: 0.5, createdAt: 20, view: 'model' },
        { id: 'a', kind: 'pin', x: 0.1, y: 0.2, createdAt: 10, view: 'uv', resolved: true },
        { id: 'm', kind: 'markup', x: 0, y: 0, path: [[0, 0], [1, 1]], createdAt: 5 },
        { id: 'old', kind: 'pin', x: 3, y: 4, norm: 0 },
        { kind: 'pin' },
      ],
      comments: 'not a list',
    });
    expect(review.comments).toEqual([]);
    expect(pinNumbers(review.annotations)).toEqual({ a: 1, b: 2, old: 3 });
    expect(reviewItems(review, { view: 'model' }).map((i) => i.id)).toEqual(['b', 'm']);
    expect(reviewItems(review, { showResolved: true }).map((i) => i.id)).toEqual(['b', 'a', 'm']);
  });

  it('finds a thread\u2019s first comment, stopping at a loop', () => {
    const comments = [{ id: 'c1' }, { id: 'c2', parentId: 'c1' }, { id: 'c3', parentId: 'c2' }, { id: 'x', parentId: 'y' }, { id: 'y', parentId: 'x' }];
    expect(rootOf(comments[2]!, comments).id).toBe('c1');
    expect(['x', 'y']).toContain(rootOf(comments[3]!, comments).id);
    expect([animStampLabel({ clip: 'Walk', frame: 12 }), animStampLabel({ time: 1.5 }), animStampLabel(null)]).toEqual(['Walk · frame 12', '1.50 s', '']);
  });

  it.each([
    [403, { code: 'mfa_required' }, 'stepUp'],
    [401, { error: { code: 'mfa_step_up_required' } }, 'stepUp'],
    [412, { code: 'mfa_not_enrolled' }, 'enroll'],
    [400, { code: 'mfa_invalid_code' }, 'invalidCode'],
    [423, { error: 'Too many codes' }, 'locked'],
    [501, { code: '0A000' }, 'unavailable'],
    [403, { error: 'forbidden' }, null],
  ] as const)('a %d with %j is %s', (status, body, kind) => {
    expect(mfaErrorKind(new ServerHttpError(status, 'x', body))).toBe(kind);
    // The same failure as a chip's own client or a frame's channel carries it.
    expect(mfaErrorKind({ status, body })).toBe(kind);
  });
});
