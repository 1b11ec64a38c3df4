// Every data chip's first screen with a test host: its main list drawn from
// the SDK call it names, the error line with "Try again" when that call
// fails (and the list once the retry succeeds), and its empty state.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ComponentType } from 'react';
import { installDataSdk, type DataSdkOptions } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

type Caps = NonNullable<DataSdkOptions['caps']>;
type Module = { default: { Detail: ComponentType<object>; activate?: unknown } };

interface Case {
  chip: string;
  load: () => Promise<Module>;
  // The capabilities answering with `answer` (a list call, or null for empty).
  caps: (answer: () => Promise<unknown>) => Caps;
  full: unknown;
  shows: string;
  empty: unknown;
  emptyText: string;
  sdk?: Omit<DataSdkOptions, 'caps'>;
  failure?: string;
  // What the page says before the page can reach the chip's data.
  gate?: string;
}

const doc = (id: string, body: Record<string, unknown>, owner = 'ana') => ({ id, owner, updatedAt: 1, body, acl: null });
const directory = { list: async () => [{ username: 'ana', displayName: 'Ana Silva' }], useDirectory: () => ({ data: [], loading: false, error: null, reload: () => {} }) };

// The domain client turns a call that never reached a server into its
// "network" text.
const NETWORK = "Can't reach Novra Cloud. Check your connection.";
const domainAt = (answers: Record<string, () => Promise<unknown>>) => ({
  call: (_chip: string, _method: string, path: string) => {
    const key = Object.keys(answers).find((k) => path.startsWith(k));
    return key ? answers[key]!() : Promise.resolve([]);
  },
});
const wikiReply = (answer: () => Promise<unknown>) => async (_chip: string, args: { req: { path: string } }) =>
  (args.req.path === 'api/shelves' ? { status: 200, body: { data: await answer() } } : { status: 200, body: { data: [] } });

const CASES: Case[] = [
  {
    chip: 'artbag', load: () => import('../../../chips/artbag/ui'),
    caps: (answer) => ({ serverData: { list: answer }, directory }),
    full: [doc('b1', { name: 'Skin pores', type: 'alpha', software: 'ZBrush', stars: [] })], shows: 'Skin pores',
    empty: [], emptyText: 'The bag is empty.',
  },
  {
    chip: 'portfolio', load: () => import('../../../chips/portfolio/ui'),
    caps: (answer) => ({ serverData: { list: answer }, directory }),
    full: [doc('r1', { title: 'Dragon keyframe', artist: 'ana', createdAt: 5 })], shows: 'Dragon keyframe',
    empty: [], emptyText: 'No renders yet.',
  },
  {
    chip: 'org-chart', load: () => import('../../../chips/org-chart/ui'),
    caps: (answer) => ({ serverData: { get: answer }, directory }),
    full: { id: 'main', body: { cards: [{ id: 'c1', person: '', title: 'Studio director', parent: null }] } }, shows: 'Studio director',
    empty: { id: 'main', body: { cards: [] } }, emptyText: 'No organisation chart yet.',
  },
  {
    chip: 'events', load: () => import('../../../chips/events/ui'),
    caps: (answer) => ({ serverData: { list: answer } }),
    full: [doc('e1', { title: 'Lighting workshop', type: 'workshop', startsAt: Date.now() + 86_400_000 })], shows: 'Lighting workshop',
    empty: [], emptyText: 'No events yet.',
  },
  {
    chip: 'papers', load: () => import('../../../chips/papers/ui'),
    caps: (answer) => ({ version: () => Promise.resolve(2), domain: domainAt({ '/v1/papers/offboarding/cases': answer }), directory }),
    sdk: { loggedIn: false, dataServer: true }, failure: NETWORK,
    full: { cases: [{ id: 'k1', kind: 'leaving', person: 'Bruno Costa', date: '2027-01-31', steps: [] }] }, shows: 'Bruno Costa · leaving',
    empty: { cases: [] }, emptyText: 'No open journeys.', gate: 'Papers needs your company.',
  },
  {
    chip: 'bookstack', load: () => import('../../../chips/bookstack/ui'),
    caps: (answer) => ({ bookstack: { request: wikiReply(answer) }, directory }),
    full: [{ id: 3, name: 'Pipeline', description: 'How we ship', books: [] }], shows: 'Pipeline',
    empty: [], emptyText: 'The wiki has no shelves yet.', gate: 'Open BookStack in the Novra app.',
  },
  {
    chip: 'assets', load: () => import('../../../chips/assets/ui'),
    caps: (answer) => ({ domain: domainAt({ '/v1/assets/items': answer }), directory }),
    failure: NETWORK,
    full: { items: [{ id: 'a1', tag: 'AST-00042', name: 'Wacom Cintiq 24', category: 'device' }] }, shows: 'Wacom Cintiq 24',
    empty: { items: [] }, emptyText: 'No items registered yet.',
  },
  {
    chip: 'stock', load: () => import('../../../chips/stock/ui'),
    caps: (answer) => ({ domain: domainAt({ '/v1/stock/products': answer, '/v1/stock/places': async () => [{ id: 'shop', name: 'Shop' }] }) }),
    failure: NETWORK,
    full: [{ id: 'p1', name: 'Sketchbook', variants: [{ id: 'v1', sku: 'SKB-A5', name: 'A5', onHand: { shop: 12 } }] }], shows: 'Sketchbook — A5',
    empty: [], emptyText: 'No products yet.',
  },
  {
    chip: 'hr', load: () => import('../../../chips/hr/ui'),
    caps: (answer) => ({ domain: domainAt({ '/v1/hr/people': answer }) }),
    failure: NETWORK,
    full: [{ handle: 'ana', name: 'Ana Silva', team: 'Art', title: 'Lead 3D artist' }], shows: 'Ana Silva',
    empty: [], emptyText: 'No employee files yet.',
  },
  {
    chip: 'bookkeeping', load: () => import('../../../chips/bookkeeping/ui'),
    caps: (answer) => ({ domain: domainAt({ '/v1/bookkeeping/accounts': answer }) }),
    failure: NETWORK,
    full: { accounts: [{ id: 'a1', code: '1000', name: 'Bank — Republic TTD', type: 'asset', currency: 'TTD', balance: 1250.5 }] },
    shows: 'Bank — Republic TTD', empty: { accounts: [] }, emptyText: 'No chart of accounts yet.',
  },
  {
    chip: 'flow', load: () => import('../../../chips/flow/ui'),
    caps: (answer) => ({ flow: { call: (_m: string, path: string) => (path.startsWith('/v1/flow/tasks') ? answer() : Promise.resolve([])) } }),
    full: { tasks: [{ id: 't1', title: 'Retopo the dragon', status: 'todo' }] }, shows: 'Retopo the dragon',
    empty: { tasks: [] }, emptyText: 'Nothing assigned to you.',
  },
  {
    chip: 'wiki', load: () => import('../../../chips/wiki/ui'),
    caps: (answer) => ({ flow: { call: (_m: string, path: string) => (path === '/v1/flow/wiki/books' ? answer() : Promise.resolve([])) } }),
    full: { books: [{ id: 'b1', title: 'Onboarding' }] }, shows: 'Onboarding',
    empty: { books: [] }, emptyText: 'No books yet.',
  },
];

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

describe.each(CASES)('the $chip chip', (c) => {
  it('draws its main list', async () => {
    installDataSdk({ ...c.sdk, caps: c.caps(async () => c.full) });
    const { default: chip } = await c.load();
    render(<chip.Detail />);
    expect(await screen.findByText(c.shows)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the failure with "Try again", and the list once that works', async () => {
    const answer = vi.fn<() => Promise<unknown>>().mockRejectedValueOnce(new Error('Team server unreachable')).mockResolvedValue(c.full);
    const errors = vi.spyOn(console, 'error');
    installDataSdk({ ...c.sdk, caps: c.caps(answer) });
    const { default: chip } = await c.load();
    render(<chip.Detail />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(c.failure ?? 'Team server unreachable');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText(c.shows)).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it('waits for a company to sign in to, asking nothing before', async () => {
    const answer = vi.fn(async () => c.full);
    installDataSdk({ caps: c.caps(answer), loggedIn: false, dataServer: false, engine: false });
    const { default: chip } = await c.load();
    render(<chip.Detail />);
    expect((await screen.findAllByText(c.gate ?? 'Sign in to your company first.')).length).toBeGreaterThan(0);
    expect(answer).not.toHaveBeenCalled();
  });

  it('says when there is nothing yet', async () => {
    installDataSdk({ ...c.sdk, caps: c.caps(async () => c.empty) });
    const { default: chip } = await c.load();
    render(<chip.Detail />);
    expect(await screen.findByText(c.emptyText)).toBeTruthy();
  });
});
