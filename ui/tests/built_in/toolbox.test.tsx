import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import toolbox from '../../../chips/toolbox/ui';
import {
  archiveFormat, newVersion, readCatalog, readStarred, readSubmissions, review, searchTools, type Submission, type Tool,
} from '../../../chips/toolbox/tool_store';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

const CATALOG = [
  { name: 'sagethumbs2k', label: 'SageThumbs', description: 'Thumbnails for texture files in the file browser', version: '2.0', canInstall: true },
  { name: 'rigkit', label: 'Rig Kit', description: 'Maya rigging scripts', version: '1.4', canInstall: false },
  { name: 'batch-render', label: 'Batch Render', description: 'Queue Maya renders', version: '0.3' },
];

describe('the tool store rules', () => {
  const tools = readCatalog({ tools: [...CATALOG, { label: 'nameless' }] });
  it('reads the catalog, leaving out entries without a name', () => {
    expect(tools.map((t) => t.name)).toEqual(['sagethumbs2k', 'rigkit', 'batch-render']);
    expect(tools[2]!.canInstall).toBe(true);
  });

  it.each<[string, string[], string[]]>([
    ['', [], ['Batch Render', 'Rig Kit', 'SageThumbs']],
    ['maya', [], ['Batch Render', 'Rig Kit']],
    ['maya rig', [], ['Rig Kit']],
    ['  THUMB  ', [], ['SageThumbs']],
    ['', ['sagethumbs2k'], ['SageThumbs', 'Batch Render', 'Rig Kit']],
    ['houdini', [], []],
  ])('finds %j with stars %j', (query, stars, labels) => {
    expect(searchTools(tools, query, new Set(stars)).map((t: Tool) => t.label)).toEqual(labels);
  });

  it('reads stars from storage, ignoring anything that is not a list of names', () => {
    expect([...readStarred('["a","b",3]')]).toEqual(['a', 'b']);
    expect([...readStarred('{"a":1}')]).toEqual([]);
    expect([...readStarred('not json')]).toEqual([]);
    expect([...readStarred(null)]).toEqual([]);
  });

  const sub: Submission = { id: 's1', title: 'Auto UV', kind: 'maya-script', version: 1, state: 'submitted', note: '' };
  it.each<[Submission['state'], Submission['state'], boolean]>([
    ['submitted', 'approved', true], ['submitted', 'changes', true], ['submitted', 'rejected', true],
    ['approved', 'rejected', false], ['changes', 'approved', false], ['rejected', 'approved', false],
  ])('moves a %s tool to %s: %s', (from, to, allowed) => {
    const move = () => review({ ...sub, state: from }, to);
    if (allowed) expect(move().state).toBe(to);
    else expect(move).toThrow(`A ${from} tool can't be marked ${to}.`);
  });

  it('sends a tool with changes asked back for review as its next version', () => {
    expect(newVersion({ ...sub, state: 'changes', note: 'fix names' })).toEqual({ ...sub, version: 2, state: 'submitted', note: '' });
    expect(() => newVersion({ ...sub, state: 'rejected' })).toThrow('A rejected tool takes no new versions.');
    expect(readSubmissions([{ id: 'x', body: { title: 'T', state: 'bogus', version: 3 } }, { body: {} }]))
      .toEqual([{ id: 'x', title: 'T', kind: 'utility', version: 3, state: 'submitted', note: '' }]);
    expect(archiveFormat('pack.TGZ')).toBe('targz');
    expect(() => archiveFormat('pack.zip')).toThrow('pack.zip is not a .tar.gz pack');
  });
});

describe('the toolbox page', () => {
  it('lists the catalog, searches it, stars and installs', async () => {
    const install = vi.fn(async () => ({ launched: true }));
    installTestSdk({ caps: { tools: { catalog: async () => CATALOG, install } }, extra: { hasDataServer: () => false } });
    render(<toolbox.Detail />);
    const list = await screen.findByRole('list', { name: 'Tools' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(3);
    fireEvent.change(screen.getByLabelText('Search tools'), { target: { value: 'thumb' } });
    expect(within(list).getAllByRole('listitem')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Star SageThumbs' }));
    expect(localStorage.getItem('novra.toolbox.starred')).toBe('["sagethumbs2k"]');
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    expect(await screen.findByText('SageThumbs is installing.')).toBeTruthy();
    expect(install).toHaveBeenCalledWith('toolbox', { name: 'sagethumbs2k' });
    fireEvent.change(screen.getByLabelText('Search tools'), { target: { value: 'houdini' } });
    expect(screen.getByText('No tool matches “houdini”.')).toBeTruthy();
  });

  it('shows a catalog that cannot be read with Try again, and the submissions only with a studio server', async () => {
    let calls = 0;
    installTestSdk({ caps: { tools: { catalog: async () => { calls++; throw new Error('the Novra shell is not available in this page'); } } },
      extra: { hasDataServer: () => false } });
    render(<toolbox.Detail />);
    expect((await screen.findByRole('alert')).textContent).toContain('the Novra shell is not available');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(calls).toBe(2));
    fireEvent.click(screen.getByRole('tab', { name: 'Submissions' }));
    expect(screen.getByText('Sign in to your studio server to submit tools and review them.')).toBeTruthy();
  });

  it('lets an admin approve a submitted tool', async () => {
    const put = vi.fn(async () => ({}));
    installTestSdk({
      caps: {
        tools: { catalog: async () => [] },
        serverData: { list: async () => [{ id: 's1', body: { title: 'Auto UV', kind: 'maya-script', version: 2, state: 'submitted' } }], put },
      },
      extra: { hasDataServer: () => true, isNovraAdmin: () => true },
    });
    render(<toolbox.Detail />);
    fireEvent.click(screen.getByRole('tab', { name: 'Submissions' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(put).toHaveBeenCalledWith('toolbox', 'submissions', 's1', expect.objectContaining({ state: 'approved', version: 2 })));
  });
});
