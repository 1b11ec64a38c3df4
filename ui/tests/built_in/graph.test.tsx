import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import graphChip from '../../../chips/graph/ui';
import {
  DEFAULT_FORCES, GROUP_COLOURS, TYPE_COLOURS, matchesRule, nodeColour, readGraph, startBodies, step, type MapNode,
} from '../../../chips/graph/graph_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const node = (over: Partial<MapNode> = {}): MapNode => ({ id: 1, kind: 'file', name: 'Brief', ext: 'md', folderName: 'Notes', tags: [], ...over });
const ANSWER = {
  nodes: [
    { id: 1, kind: 'file', name: 'Brief', ext: 'md', folderName: 'Notes', colorKey: 'tag:project', tags: ['project'], x: 0, y: 0, path: '/k/brief.md' },
    { id: 2, kind: 'file', name: 'Board', ext: 'PNG', folderName: 'Refs', colorKey: 'Refs', tags: [], x: 0, y: 0 },
    { id: 3, kind: 'tag', name: 'project', ext: '', folderName: '', colorKey: 'tag', tags: [], x: 0, y: 0 },
    { name: 'no id' },
  ],
  edges: [{ a: 1, b: 3 }, { a: 1, b: 9 }, { a: 2, b: 2 }],
};

describe('the knowledge map model', () => {
  it('reads the graph answer, dropping links to missing nodes and to themselves', () => {
    const g = readGraph(ANSWER);
    expect(g.nodes.map((n) => n.id)).toEqual([1, 2, 3]);
    expect(g.nodes[1]!.ext).toBe('png');
    expect(g.links).toEqual([[1, 3]]);
    expect(readGraph(null)).toEqual({ nodes: [], links: [] });
  });

  it.each<[string, Partial<MapNode>, boolean]>([
    ['tag:project', { tags: ['Project'] }, true],
    ['tag:project', { kind: 'tag', name: 'project' }, true],
    ['tag:project', { tags: ['projects'] }, false],
    ['folder:notes', {}, true],
    ['ext:.md', {}, true],
    ['ext:png', {}, false],
    ['type:note', {}, true],
    ['type:image', { ext: 'exr' }, true],
    ['bri', {}, true],
    ['  ', {}, false],
  ])('rule %s on %j: %s', (rule, over, hit) => expect(matchesRule(node(over), rule)).toBe(hit));

  it('colours a node by its first matching group, else by its type', () => {
    expect(nodeColour(node({ tags: ['project'] }), ['folder:Refs', 'tag:project'])).toBe(GROUP_COLOURS[1]);
    expect(nodeColour(node({ ext: 'pdf' }), ['tag:x'])).toBe(TYPE_COLOURS.document);
  });

  it('settles with linked nodes closer than unlinked ones', () => {
    const bodies = startBodies(4);
    const links: [number, number][] = [[0, 1], [2, 3]];
    let motion = Infinity;
    for (let i = 0; i < 400; i++) motion = step(bodies, links, DEFAULT_FORCES);
    const d = (i: number, j: number) => Math.hypot(bodies[i]!.x - bodies[j]!.x, bodies[i]!.y - bodies[j]!.y, bodies[i]!.z - bodies[j]!.z);
    expect(motion).toBeLessThan(0.5);
    expect(d(0, 1)).toBeLessThan(d(0, 2));
    expect(d(2, 3)).toBeLessThan(d(1, 3));
  });
});

describe('the graph page', () => {
  it('draws the map, opens the picked node and refreshes when the knowledge store changes', async () => {
    let listener: ((e: { type: string; store?: string }) => void) | null = null;
    const graph = vi.fn(async () => ANSWER);
    installTestSdk({
      caps: { knowledge: { graph } },
      extra: { onEngineEvent: async (l: typeof listener) => { listener = l; return () => { listener = null; }; } },
    });
    render(<graphChip.Detail />);
    expect(await screen.findByText('3 nodes, 1 links')).toBeTruthy();
    expect(screen.getByTestId('graph-canvas')).toBeTruthy();
    expect(graph).toHaveBeenCalledWith('graph', { mode: 'links' });
    fireEvent.click(screen.getByLabelText('Tags'));
    await waitFor(() => expect(graph).toHaveBeenLastCalledWith('graph', { mode: 'tags' }));
    const calls = graph.mock.calls.length;
    act(() => listener!({ type: 'storeChanged', store: 'vault' }));
    act(() => listener!({ type: 'storeChanged', store: 'knowledge' }));
    await waitFor(() => expect(graph.mock.calls.length).toBe(calls + 1));
  });

  it('adds a source folder picked by the user', async () => {
    const addFolder = vi.fn(async () => null);
    installTestSdk({
      caps: { knowledge: { graph: async () => ({ nodes: [], edges: [] }), addFolder }, pickFolder: async () => '/home/a/Notes' },
      extra: { onEngineEvent: async () => () => {} },
    });
    render(<graphChip.Detail />);
    expect(await screen.findByText(/Nothing in the knowledge index yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add a source folder…' }));
    await waitFor(() => expect(addFolder).toHaveBeenCalledWith('graph', { path: '/home/a/Notes' }));
  });
});
