// The wiki's relationships, covers and page styles: the rules read from
// page records, and the page drawn with a test host that answers the flow
// API the way the team server does.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { linkedFrom, linksFrom, readRelations, relationsOf } from '../../../chips/wiki/relations';
import { coverBackground, readCover } from '../../../chips/wiki/cover';
import { pageStyleClass, readPageStyle } from '../../../chips/wiki/page_style';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const text = (t: string) => ({ type: 'text', text: t, styles: {} });
const para = (...content: unknown[]) => ({ id: 'b', type: 'paragraph', props: {}, content, children: [] });
const pageLink = (id: string, shown: string) => ({ type: 'link', href: `wiki:${id}`, content: [text(shown)] });

const PAGES = [
  { id: 'p1', title: 'Onboarding', content: [para(text('Start with [[Render farm]] and [[ tools|the tools ]].'))] },
  { id: 'p2', title: 'Render farm', content: [para(pageLink('p3', 'Tools'), text(' and [[render FARM#queues]] again'))] },
  { id: 'p3', title: 'Tools', content: [{ ...para(text('Nothing here')), children: [para(text('see [[Onboarding]]'))] }] },
  { id: 'p4', title: 'Orphan', content: [para(text('[[Missing page]] [[Orphan]] [[]] [[unclosed'))] },
];

describe('links between pages', () => {
  it.each([
    ['title links, any case, with shown text or a section', 'p1', ['p2', 'p3']],
    ['editor links by id; a link to itself by title adds nothing', 'p2', ['p3']],
    ['links in nested blocks', 'p3', ['p1']],
    ['names of no page, itself, empty and unclosed links', 'p4', []],
  ])('%s', (_, id, expected) => {
    const page = PAGES.find((p) => p.id === id)!;
    expect(linksFrom(id, page.content, PAGES)).toEqual(expected);
  });

  it('reads the other side: who links to a page', () => {
    expect(linkedFrom('p3', PAGES)).toEqual(['p1', 'p2']);
    expect(linkedFrom('p1', PAGES)).toEqual(['p3']);
    expect(linkedFrom('p4', PAGES)).toEqual([]);
  });

  it('finds links inside table cells', () => {
    const table = { type: 'table', content: { type: 'tableContent', rows: [{ cells: [[text('[[Tools]]')], { content: [pageLink('p1', 'x')] }] }] } };
    expect(linksFrom('p9', [table], PAGES)).toEqual(['p3', 'p1']);
  });
});

describe('typed relations', () => {
  it('keeps known kinds once each and drops what is malformed', () => {
    expect(readRelations([{ type: 'depends', to: 'p2' }, { type: 'depends', to: 'p2' }, { type: 'likes', to: 'p3' }, { type: 'parent' }, 'x']))
      .toEqual([{ type: 'depends', to: 'p2' }]);
    expect(readRelations(null)).toEqual([]);
  });

  it.each([
    ['its own under their labels, then the other pages\u2019 under the inverse', 'p1',
      [['Depends on', 'p2'], ['Has part', 'p3'], ['Replaced by', 'p4']]],
    ['the inverse side of a dependency, after its own', 'p2', [['Related to', 'p3'], ['Needed by', 'p1']]],
    ['a symmetric kind set from both sides shows once; a gone page is left out', 'p3', [['Part of', 'p1'], ['Related to', 'p2']]],
  ])('%s', (_, self, expected) => {
    const pages = [
      { id: 'p1', relations: [{ type: 'depends', to: 'p2' }, { type: 'related', to: 'gone' }] },
      { id: 'p2', relations: [{ type: 'related', to: 'p3' }] },
      { id: 'p3', relations: [{ type: 'parent', to: 'p1' }, { type: 'related', to: 'p2' }] },
      { id: 'p4', relations: [{ type: 'supersedes', to: 'p1' }] },
    ];
    const own = pages.find((p) => p.id === self)!.relations;
    expect(relationsOf(self, own, pages).map((r) => [r.label, r.page])).toEqual(expected);
  });
});

describe('covers and page styles', () => {
  it.each([
    [{ kind: 'dusk' }, 'dusk'],
    [{ kind: 'image', src: 'data:image/jpeg;base64,AAAA', focus: 130 }, 'image'],
    [{ kind: 'image', src: 'https://elsewhere.example/x.png' }, null],
    [{ kind: 'image', src: 'data:image/svg+xml;base64,AAAA' }, null],
    [{ kind: 'neon' }, null],
    [null, null],
  ])('reads the cover %j as %s', (stored, kind) => {
    expect(readCover(stored)?.kind ?? null).toBe(kind);
  });

  it('places an image by its focus, clamped to the banner', () => {
    expect(coverBackground(readCover({ kind: 'image', src: 'data:image/png;base64,AA', focus: 130 })!)).toBe('center 100% / cover no-repeat url("data:image/png;base64,AA")');
  });

  it.each([
    [undefined, 'novra-dk-wiki-body column font-default'],
    [{ fullWidth: true, font: 'serif', smallText: true }, 'novra-dk-wiki-body full font-serif small'],
    [{ fullWidth: 'yes', font: 'comic' }, 'novra-dk-wiki-body column font-default'],
  ])('sets the page for the style %j', (stored, classes) => {
    expect(pageStyleClass(readPageStyle(stored))).toBe(classes);
  });
});

describe('the wiki page', () => {
  function host() {
    const records: Record<string, Record<string, unknown>> = {
      p1: { ...PAGES[0], bookId: 'b1', revision: 3, relations: [{ type: 'depends', to: 'p2' }], cover: { kind: 'lagoon' } },
      p2: { ...PAGES[1], bookId: 'b1', revision: 1 },
      p3: { ...PAGES[2], bookId: 'b1', revision: 1, style: { fullWidth: true, font: 'mono' } },
    };
    const call = vi.fn(async (method: string, path: string, body?: Record<string, unknown>) => {
      if (path === '/v1/flow/wiki/books') return { books: [{ id: 'b1', title: 'Studio handbook' }] };
      if (path === '/v1/flow/wiki/books/b1/pages') return { pages: Object.values(records) };
      const page = /^\/v1\/flow\/pages\/([^/]+)$/.exec(path);
      if (page && method === 'GET') return records[page[1]!];
      if (page && method === 'PUT') {
        records[page[1]!] = { ...records[page[1]!], ...body, revision: Number(records[page[1]!]!.revision) + 1 };
        return records[page[1]!];
      }
      return [];
    });
    installDataSdk({ caps: { flow: { call } } });
    return call;
  }

  async function open(title: string) {
    const { default: chip } = await import('../../../chips/wiki/ui');
    render(<chip.Detail />);
    fireEvent.click(await screen.findByText('Studio handbook'));
    const entry = await screen.findByRole('button', { name: title });
    fireEvent.click(entry);
    return screen.findByRole('article', { name: title });
  }

  it('shows links both ways and typed relations, and adds one', async () => {
    const call = host();
    const article = await open('Render farm');
    const rel = within(article).getByRole('region', { name: 'Relationships' });
    expect(rel.querySelector('[data-rel="links-to"]')!.textContent).toBe('Tools');
    expect(rel.querySelector('[data-rel="linked-from"]')!.textContent).toBe('Onboarding');
    expect(within(rel).getByText('Needed by')).toBeTruthy();
    fireEvent.change(within(rel).getByLabelText('Relation'), { target: { value: 'supersedes' } });
    fireEvent.change(within(rel).getByLabelText('Related page'), { target: { value: 'p3' } });
    fireEvent.click(within(rel).getByRole('button', { name: 'Add relation' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PUT', '/v1/flow/pages/p2', { relations: [{ type: 'supersedes', to: 'p3' }], revision: 1 }));
    expect(await screen.findByText('Relations saved.')).toBeTruthy();
    // Removing a relation that the other page holds writes that page.
    fireEvent.click(within(screen.getByRole('region', { name: 'Relationships' })).getByRole('button', { name: 'Remove needed by Onboarding' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PUT', '/v1/flow/pages/p1', { relations: [] }));
  });

  it('draws the cover as a banner and in the book, and saves a chosen one', async () => {
    const call = host();
    const article = await open('Onboarding');
    expect(within(article).getByRole('img', { name: 'Cover image' }).style.background).toContain('linear-gradient');
    expect(document.querySelector('[data-cover="lagoon"]')).not.toBeNull();
    fireEvent.click(within(article).getByRole('button', { name: 'Cover' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dusk cover' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PUT', '/v1/flow/pages/p1', { cover: { kind: 'dusk', src: '', focus: 50 }, revision: 3 }));
    await waitFor(() => expect(document.querySelector('[data-cover="dusk"]')).not.toBeNull());
  });

  it('applies the page\u2019s style and saves a change to it', async () => {
    const call = host();
    const article = await open('Tools');
    expect(article.querySelector('[data-page-style]')!.className).toBe('novra-dk-wiki-body full font-mono');
    fireEvent.click(within(article).getByRole('button', { name: 'Style' }));
    fireEvent.click(screen.getByLabelText('Small text'));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PUT', '/v1/flow/pages/p3', { style: { fullWidth: true, font: 'mono', smallText: true }, revision: 1 }));
    await waitFor(() => expect(screen.getByRole('article', { name: 'Tools' }).querySelector('[data-page-style]')!.className).toContain('small'));
  });
});
