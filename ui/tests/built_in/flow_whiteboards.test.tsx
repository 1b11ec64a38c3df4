// Whiteboards of the flow chip: items placed, moved, joined and removed,
// connectors drawn edge to edge, and the board saved against its revision.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ServerHttpError } from '../../src/session/team_server';
import {
  addBox, BOARD, connect, connectorLine, moveBox, readItems, removeItem, type Box, type Item,
} from '../../../chips/flow/whiteboard';
import { WhiteboardsSection } from '../../../chips/flow/whiteboard_view';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const box = (id: string, x: number, y: number, kind: Box['kind'] = 'rect', w = 100, h = 60): Box => ({ id, kind, x, y, w, h, text: id });
const A = box('a', 0, 0);
const B = box('b', 300, 0);
const C = box('c', 0, 200, 'ellipse', 100, 60);

describe('whiteboard items', () => {
  it('places a new item on the board, however far off it is asked for', () => {
    const [n] = addBox([], 'sticky', 5000, -40, 'n') as Box[];
    expect([n!.x, n!.y, n!.w, n!.h, n!.text]).toEqual([BOARD.w - 150, 0, 150, 150, 'Note']);
  });

  it('moves a box by whole units and keeps it on the board', () => {
    expect((moveBox([A], 'a', 20.6, 10.2)[0] as Box)).toMatchObject({ x: 21, y: 10 });
    expect((moveBox([B], 'b', 5000, 5000)[0] as Box)).toMatchObject({ x: BOARD.w - 100, y: BOARD.h - 60 });
  });

  it.each<[string, string, string, Item[] | string]>([
    ['two boxes', 'a', 'b', [A, B, C, { id: 'l', kind: 'connector', from: 'a', to: 'b' }]],
    ['a box to itself', 'a', 'a', 'A connector needs two different items.'],
    ['a box to a missing one', 'a', 'zz', 'Connectors join two shapes, notes or texts.'],
  ])('connects %s', (_, from, to, want) => expect(connect([A, B, C], from, to, 'l')).toEqual(want));

  it('refuses a second connector between the same two, either way', () => {
    const joined = connect([A, B], 'a', 'b', 'l1') as Item[];
    expect(connect(joined, 'b', 'a', 'l2')).toBe('These two are already connected.');
  });

  it('removing a box takes its connectors, and only those', () => {
    let items = connect([A, B, C], 'a', 'b', 'l1') as Item[];
    items = connect(items, 'b', 'c', 'l2') as Item[];
    items = connect(items, 'a', 'c', 'l3') as Item[];
    expect(removeItem(items, 'b').map((i) => i.id)).toEqual(['a', 'c', 'l3']);
  });

  it.each([
    ['side by side rectangles, right edge to left edge', [A, B], { x1: 100, y1: 30, x2: 300, y2: 30 }],
    ['a rectangle above an ellipse, bottom to top', [A, C], { x1: 50, y1: 60, x2: 50, y2: 200 }],
    ['on the diagonal, the corner', [box('p', 0, 0, 'rect', 100, 100), box('q', 200, 200, 'rect', 100, 100)], { x1: 100, y1: 100, x2: 200, y2: 200 }],
    ['an ellipse on the diagonal, its rim', [box('p', 0, 0, 'ellipse', 100, 100), box('q', 200, 200, 'rect', 100, 100)], { x1: 85.4, y1: 85.4, x2: 200, y2: 200 }],
  ])('draws a connector edge to edge: %s', (_, boxes, want) => {
    const [p, q] = boxes as Box[];
    expect(connectorLine(boxes as Item[], { id: 'l', kind: 'connector', from: p!.id, to: q!.id })).toEqual(want);
  });

  it('reads a stored board, leaving out what is malformed and connectors to nothing', () => {
    expect(readItems([
      { id: 'a', kind: 'rect', x: 1, y: 2, w: 3, h: 90, text: 'x' }, { id: 'b', kind: 'blob' }, { kind: 'rect' },
      { id: 'l1', kind: 'connector', from: 'a', to: 'gone' }, { id: 'l2', kind: 'connector', from: 'a', to: 'a' },
    ])).toEqual([{ id: 'a', kind: 'rect', x: 1, y: 2, w: 20, h: 90, text: 'x' }]);
  });
});

describe('the Whiteboards section', () => {
  function host(put: (body: Record<string, unknown>) => unknown) {
    const call = vi.fn(async (method: string, path: string, body?: Record<string, unknown>) => {
      if (method === 'GET' && path === '/v1/flow/whiteboards') return { whiteboards: [{ id: 'w1', name: 'Plan', itemCount: 1 }] };
      if (method === 'GET' && path === '/v1/flow/whiteboards/w1') return { id: 'w1', name: 'Plan', revision: 3, items: [{ id: 'a', kind: 'sticky', x: 10, y: 10, w: 150, h: 150, text: 'Idea' }] };
      if (method === 'PUT' && path === '/v1/flow/whiteboards/w1') return put(body!);
      throw new Error(`HTTP 404 for ${method} ${path}`);
    });
    installDataSdk({ caps: { flow: { call } } });
    return call;
  }

  it('adds a shape, writes on it, connects it and saves against the revision', async () => {
    const puts: Record<string, unknown>[] = [];
    host((b) => { puts.push(b); return { revision: 4 }; });
    render(<WhiteboardsSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Plan' }));
    const board = await screen.findByRole('region', { name: 'Whiteboard Plan' });
    fireEvent.click(within(board).getByRole('button', { name: 'Add rectangle' }));
    fireEvent.change(within(board).getByLabelText('Text of the selected item'), { target: { value: 'Build' } });
    fireEvent.click(within(board).getByRole('button', { name: 'Connect' }));
    const sticky = board.querySelector('[data-kind="sticky"]')!;
    fireEvent.pointerDown(sticky, { clientX: 5, clientY: 5, pointerId: 1 });
    fireEvent.pointerUp(board.querySelector('svg')!, { clientX: 5, clientY: 5, pointerId: 1 });
    expect(board.querySelectorAll('line[data-connector]')).toHaveLength(1);
    fireEvent.click(within(board).getByRole('button', { name: 'Save board' }));
    await waitFor(() => expect(puts).toHaveLength(1));
    const items = puts[0]!.items as Item[];
    expect(puts[0]!.revision).toBe(3);
    expect(items.map((i) => i.kind)).toEqual(['sticky', 'rect', 'connector']);
    expect(items[1]).toMatchObject({ text: 'Build' });
    expect(items[2]).toMatchObject({ from: items[1]!.id, to: 'a' });
    await waitFor(() => expect(within(board).getByRole('status').textContent).toBe('Saved.'));
  });

  it('is worked by keyboard: pick an item, move it with the arrows, delete it', async () => {
    const puts: Record<string, unknown>[] = [];
    host((b) => { puts.push(b); return { revision: 4 }; });
    render(<WhiteboardsSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Plan' }));
    const board = await screen.findByRole('region', { name: 'Whiteboard Plan' });
    fireEvent.click(within(board).getByRole('button', { name: 'Add text' }));
    const sticky = within(board).getByRole('button', { name: 'Sticky note Idea' });
    fireEvent.keyDown(sticky, { key: 'Enter' });
    expect(sticky.getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(sticky, { key: 'ArrowRight' });
    fireEvent.keyDown(sticky, { key: 'ArrowDown' });
    fireEvent.keyDown(sticky, { key: 'ArrowDown' });
    fireEvent.keyDown(within(board).getByRole('button', { name: 'Text Text' }), { key: 'Enter' });
    fireEvent.keyDown(within(board).getByRole('button', { name: 'Text Text' }), { key: 'Delete' });
    fireEvent.click(within(board).getByRole('button', { name: 'Save board' }));
    await waitFor(() => expect(puts).toHaveLength(1));
    expect(puts[0]!.items).toEqual([{ id: 'a', kind: 'sticky', x: 20, y: 30, w: 150, h: 150, text: 'Idea' }]);
  });

  it('a board someone else saved first offers their version', async () => {
    host(() => { throw new ServerHttpError(409, 'someone else changed this board', { current: { revision: 5, items: [{ id: 'z', kind: 'text', x: 0, y: 0, w: 180, h: 40, text: 'Theirs' }] } }); });
    render(<WhiteboardsSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Plan' }));
    const board = await screen.findByRole('region', { name: 'Whiteboard Plan' });
    fireEvent.click(within(board).getByRole('button', { name: 'Add ellipse' }));
    fireEvent.click(within(board).getByRole('button', { name: 'Save board' }));
    expect((await within(board).findByRole('alert')).textContent).toContain('Someone else changed this board. Reload to see their changes.');
    fireEvent.click(within(board).getByRole('button', { name: 'Reload their board' }));
    expect([...board.querySelectorAll('[data-item]')].map((g) => g.getAttribute('data-item'))).toEqual(['z']);
  });
});
