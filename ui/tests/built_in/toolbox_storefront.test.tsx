import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import toolbox from '../../../chips/toolbox/ui';
import { arrangeTools, moveTool, readStorefront, toggleFeatured, type Storefront } from '../../../chips/toolbox/storefront';
import { readCatalog } from '../../../chips/toolbox/tool_store';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

const tools = readCatalog(['delta', 'alpha', 'charlie', 'bravo'].map((name) => ({ name, label: name[0]!.toUpperCase() + name.slice(1) })));
const names = (list: { name: string }[]) => list.map((t) => t.name);

describe('the storefront order', () => {
  it.each<[string, Storefront, string[], string[]]>([
    ['no storefront: by label', { order: [], featured: [] }, [], ['alpha', 'bravo', 'charlie', 'delta']],
    ['the order set', { order: ['delta', 'bravo', 'alpha', 'charlie'], featured: [] }, [], ['delta', 'bravo', 'alpha', 'charlie']],
    ['tools the order does not name come last, by label', { order: ['charlie'], featured: [] }, [], ['charlie', 'alpha', 'bravo', 'delta']],
    ['featured first, as featured', { order: ['delta', 'bravo', 'alpha', 'charlie'], featured: ['charlie', 'bravo'] }, [], ['charlie', 'bravo', 'delta', 'alpha']],
    ['stars after the featured, before the order', { order: ['delta', 'bravo', 'alpha', 'charlie'], featured: ['charlie'] }, ['alpha'], ['charlie', 'alpha', 'delta', 'bravo']],
    ['a featured tool gone from the catalog is skipped', { order: [], featured: ['zulu', 'delta'] }, [], ['delta', 'alpha', 'bravo', 'charlie']],
  ])('%s', (_name, front, stars, expected) => expect(names(arrangeTools(tools, front, new Set(stars)))).toEqual(expected));

  it.each<[string, Storefront, string, -1 | 1, string[]]>([
    ['up, naming every tool', { order: [], featured: [] }, 'charlie', -1, ['alpha', 'charlie', 'bravo', 'delta']],
    ['down', { order: ['delta', 'bravo', 'alpha', 'charlie'], featured: [] }, 'delta', 1, ['bravo', 'delta', 'alpha', 'charlie']],
    ['the first one up stays', { order: ['delta'], featured: [] }, 'delta', -1, ['delta', 'alpha', 'bravo', 'charlie']],
    ['the last one down stays', { order: [], featured: [] }, 'delta', 1, ['alpha', 'bravo', 'charlie', 'delta']],
    ['a tool not in the catalog', { order: ['zulu'], featured: [] }, 'zulu', -1, ['alpha', 'bravo', 'charlie', 'delta']],
  ])('moves a tool %s', (_name, front, name, delta, order) => expect(moveTool(tools, front, name, delta).order).toEqual(order));

  it('features and unfeatures, and reads the stored record', () => {
    const front = toggleFeatured(toggleFeatured({ order: [], featured: [] }, 'bravo'), 'alpha');
    expect(front.featured).toEqual(['bravo', 'alpha']);
    expect(toggleFeatured(front, 'bravo').featured).toEqual(['alpha']);
    expect(readStorefront([{ id: 'other', body: { order: ['x'] } }, { id: 'layout', body: { order: ['a', 'a', 3, 'b'], featured: 'b' } }]))
      .toEqual({ order: ['a', 'b'], featured: [] });
    expect(readStorefront({ items: [] })).toEqual({ order: [], featured: [] });
    expect(readStorefront(null)).toEqual({ order: [], featured: [] });
  });
});

describe('the storefront on the page', () => {
  const catalog = async () => ({ tools: tools.map((t) => ({ name: t.name, label: t.label })) });

  it('lets an administrator feature and move tools, saves the order, and users see it', async () => {
    const stored: unknown[] = [];
    const put = vi.fn(async (_chip: string, _coll: string, id: string, body: unknown) => {
      stored.splice(0, stored.length, { id, body });
      return {};
    });
    installTestSdk({
      caps: { tools: { catalog }, serverData: { list: async () => stored, put } },
      extra: { hasDataServer: () => true, isNovraAdmin: () => true },
    });
    render(<toolbox.Detail />);
    fireEvent.click(screen.getByRole('tab', { name: 'Storefront' }));
    const list = await screen.findByRole('list', { name: 'Storefront order' });
    fireEvent.click(within(list).getByRole('button', { name: 'Move Delta up' }));
    fireEvent.click(within(list).getByRole('button', { name: 'Move Delta up' }));
    fireEvent.click(within(list.querySelector('[data-tool="bravo"]') as HTMLElement).getByRole('button', { name: 'Feature' }));
    expect(within(list).getAllByRole('listitem').map((li) => li.getAttribute('data-tool'))).toEqual(['alpha', 'delta', 'bravo', 'charlie']);
    fireEvent.click(screen.getByRole('button', { name: 'Save storefront' }));
    await screen.findByText('The storefront is saved.');
    expect(put).toHaveBeenCalledWith('toolbox', 'storefront', 'layout', { order: ['alpha', 'delta', 'bravo', 'charlie'], featured: ['bravo'] });
    fireEvent.click(screen.getByRole('tab', { name: 'Tools' }));
    const shown = await screen.findByRole('list', { name: 'Tools' });
    expect(within(shown).getAllByRole('listitem').map((li) => li.getAttribute('data-tool'))).toEqual(['bravo', 'alpha', 'delta', 'charlie']);
    expect(within(shown.querySelector('[data-tool="bravo"]') as HTMLElement).getByText('Featured')).toBeTruthy();
  });

  it('shows no storefront tab to users, and keeps the catalog when the storefront cannot be read', async () => {
    installTestSdk({
      caps: { tools: { catalog }, serverData: { list: async () => { throw new Error('HTTP 500'); } } },
      extra: { hasDataServer: () => true, isNovraAdmin: () => false },
    });
    render(<toolbox.Detail />);
    expect(screen.queryByRole('tab', { name: 'Storefront' })).toBeNull();
    const shown = await screen.findByRole('list', { name: 'Tools' });
    expect(within(shown).getAllByRole('listitem').map((li) => li.getAttribute('data-tool'))).toEqual(['alpha', 'bravo', 'charlie', 'delta']);
  });
});
