// The hr chip's new screens drawn with a test host whose domain call
// answers as the hr API does: editing an employee file through a
// conflict, the team timeline, and a letter saved to the file.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ServerHttpError } from '../../src/session/team_server';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  vi.useRealTimers();
});

const ana = { handle: 'ana', name: 'Ana Silva', title: 'Lighting artist', team: 'Art', startDate: '2024-02-05', pay: { salary: 18500 }, revision: 4, records: [] };
const bo = { handle: 'bo', name: 'Bruno Costa', team: 'Code', revision: 1, records: [] };

type Answer = (method: string, path: string, body: unknown, headers?: Record<string, string>) => unknown;

function host(answer: Answer, extra: Record<string, unknown> = {}) {
  const call = vi.fn(async (_chip: string, method: string, path: string, body?: unknown, headers?: Record<string, string>) => {
    const given = await answer(method, path, body, headers);
    if (given !== undefined) return given;
    if (path === '/v1/hr/people') return { people: [ana, bo] };
    if (path === '/v1/hr/people/ana') return ana;
    if (path === '/v1/hr/people/bo') return bo;
    return [];
  });
  installDataSdk({ role: 'admin', caps: { domain: { call }, ...extra } });
  return call;
}

async function openTab(name: string) {
  const { default: chip } = await import('../../../chips/hr/ui');
  render(<chip.Detail />);
  if (name !== 'People') fireEvent.click(await screen.findByRole('tab', { name }));
}

describe('editing an employee file', () => {
  const theirs = { ...ana, title: 'Senior lighting artist', revision: 5 };

  it('saves against the revision read; on a conflict offers their version or mine', async () => {
    const put = vi.fn()
      .mockRejectedValueOnce(new ServerHttpError(412, 'HTTP 412', { error: { code: 'conflict' }, current: theirs }))
      .mockResolvedValue({ ...ana, team: 'Lighting', revision: 6 });
    const call = host((method, path, body, headers) => (method === 'PUT' ? put(path, body, headers) : undefined));
    await openTab('People');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit the file of Ana Silva' }));
    const form = await screen.findByRole('form', { name: 'Employee record' });
    fireEvent.change(within(form).getByLabelText('Team'), { target: { value: 'Lighting' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save file' }));
    const dialog = await screen.findByRole('alertdialog', { name: 'Changed meanwhile' });
    expect(dialog.textContent).toContain('Someone else changed this. Reload to see their changes.');
    expect(dialog.textContent).toContain('Job title “Senior lighting artist”');
    expect(put.mock.calls[0]![2]).toEqual({ 'If-Match': '4' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep mine' }));
    await screen.findByText('Employee file saved.');
    // Mine is sent over their revision: my team, and their title is overwritten by what my form holds.
    expect(put.mock.calls[1]![2]).toEqual({ 'If-Match': '5' });
    expect(put.mock.calls[1]![1]).toMatchObject({ team: 'Lighting', title: 'Lighting artist' });
    expect(call.mock.calls.filter((c) => c[1] === 'PUT')).toHaveLength(2);
  });

  it('reloads their version into the form', async () => {
    host((method) => (method === 'PUT' ? Promise.reject(new ServerHttpError(409, 'HTTP 409', { current: theirs })) : undefined));
    await openTab('People');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit the file of Ana Silva' }));
    const form = await screen.findByRole('form', { name: 'Employee record' });
    fireEvent.click(within(form).getByRole('button', { name: 'Save file' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Reload their version' }));
    expect((within(form).getByLabelText('Job title') as HTMLInputElement).value).toBe('Senior lighting artist');
    expect(screen.getByText('Revision 5')).toBeTruthy();
  });

  it('stops a save the form refuses, without a call', async () => {
    const call = host(() => undefined);
    await openTab('People');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit the file of Ana Silva' }));
    const form = await screen.findByRole('form', { name: 'Employee record' });
    fireEvent.change(within(form).getByLabelText('Monthly salary (TTD)'), { target: { value: 'lots' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save file' }));
    expect(await within(form).findByText('Monthly salary (TTD): enter an amount of 0 or more.')).toBeTruthy();
    expect(call.mock.calls.some((c) => c[1] === 'PUT')).toBe(false);
  });

  it('adds a document: the file to the chip\u2019s files, its record to the employee', async () => {
    const upload = vi.fn(async () => ({ version: 1 }));
    const records: Record<string, unknown>[] = [];
    const call = host((method, path, body) => {
      if (method === 'POST' && path === '/v1/hr/people/ana/records') {
        records.push({ id: 'r1', ...(body as object) });
        return { id: 'r1' };
      }
      if (path === '/v1/hr/people/ana') return { ...ana, records };
      return undefined;
    }, { serverFiles: { upload } });
    await openTab('People');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit the file of Ana Silva' }));
    const docs = await screen.findByRole('form', { name: 'Add a document' });
    fireEvent.change(within(docs).getByLabelText('Document title'), { target: { value: 'Contract 2027' } });
    fireEvent.change(within(docs).getByLabelText('Document file'), { target: { files: [new File(['signed'], 'contract.pdf', { type: 'application/pdf' })] } });
    fireEvent.click(within(docs).getByRole('button', { name: 'Add document' }));
    await screen.findByText('Document added to the file.');
    expect(upload.mock.calls[0]!.slice(0, 2)).toEqual(['hr', 'employee-files']);
    expect(call.mock.calls.find((c) => c[1] === 'POST')![3]).toMatchObject({ kind: 'contract', title: 'Contract 2027', fileName: 'contract.pdf' });
    expect(await within(screen.getByRole('region', { name: 'Documents' })).findByText('Contract 2027')).toBeTruthy();
  });
});

describe('the team timeline', () => {
  it('draws four weeks of the team from this week, with holidays and blackout weeks', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2027, 2, 3, 12));
    const call = host((_m, path) => {
      if (path.startsWith('/v1/hr/leave/requests?')) return { requests: [{ id: 'l1', person: 'ana', from: '2027-03-04', to: '2027-03-09', status: 'approved' }] };
      if (path === '/v1/hr/leave/rules') return { blackoutWeeks: ['2027-W10'], holidays: [{ date: '2027-03-09', name: 'Liberation Day' }] };
      return undefined;
    });
    await openTab('Timeline');
    const table = await screen.findByRole('table', { name: 'Who is away, by day' });
    expect(call.mock.calls.map((c) => c[2])).toContain('/v1/hr/leave/requests?from=2027-03-01&to=2027-03-28');
    expect(within(table).getByLabelText('Ana Silva, 2027-03-08: Time off, in a blackout week')).toBeTruthy();
    expect(within(table).getByLabelText('Ana Silva, 2027-03-09: Holiday (Liberation Day)')).toBeTruthy();
    expect(table.querySelector('[data-week="2027-W10"]')!.textContent).toContain('Blackout week');
    fireEvent.change(screen.getByLabelText('Team'), { target: { value: 'Code' } });
    expect(within(table).queryByText('Ana Silva')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    await waitFor(() => expect(call.mock.calls.map((c) => c[2])).toContain('/v1/hr/leave/requests?from=2027-03-08&to=2027-04-04'));
  });
});

describe('letters', () => {
  it('fills a template from the file, asks for what is missing and saves the letter to the file', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2027, 2, 1, 12));
    const call = host((method, path) => {
      if (path === '/v1/hr/letter-templates') return { templates: [{ id: 't1', name: 'Employment confirmation', body: 'Dear {{employee.name}},\n\nYou work at {{company.name}} as {{employee.title}} on {{employee.salary}} a month since {{employee.startDate}}.\n\n{{today}}' }] };
      if (method === 'POST') return { id: 'r9' };
      return undefined;
    }, { serverData: { list: async () => [{ id: 'letterhead', owner: 'hana', updatedAt: 1, body: { name: 'Tarn Studio Ltd', address: ['12 Frederick St'] } }] } });
    await openTab('Letters');
    fireEvent.change(await screen.findByLabelText('Employee'), { target: { value: 'ana' } });
    const preview = await screen.findByRole('article', { name: 'Letter preview' });
    expect(preview.textContent).toContain('You work at Tarn Studio Ltd as Lighting artist on TTD 18,500.00 a month since 5 February 2024.');
    expect(preview.querySelector('[data-letterhead]')!.textContent).toContain('12 Frederick St');
    fireEvent.change(screen.getByLabelText('Employee'), { target: { value: 'bo' } });
    expect(await screen.findByText('Missing from the file: Job title, Monthly salary, Start date')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save to employee file' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Job title'), { target: { value: 'Tools programmer' } });
    fireEvent.change(screen.getByLabelText('Monthly salary'), { target: { value: 'TTD 15,000.00' } });
    fireEvent.change(screen.getByLabelText('Start date'), { target: { value: '3 May 2025' } });
    // The fields asked for stay while they are filled in.
    expect((within(screen.getByRole('group', { name: 'Missing fields' })).getByLabelText('Start date') as HTMLInputElement).value).toBe('3 May 2025');
    fireEvent.click(screen.getByRole('button', { name: 'Save to employee file' }));
    await screen.findByText("Letter saved to Bruno Costa's file.");
    const [, , path, body] = call.mock.calls.find((c) => c[1] === 'POST')!;
    expect(path).toBe('/v1/hr/people/bo/records');
    expect(body).toEqual({ kind: 'letter', title: 'Employment confirmation', template: 't1',
      body: 'Dear Bruno Costa,\n\nYou work at Tarn Studio Ltd as Tools programmer on TTD 15,000.00 a month since 3 May 2025.\n\n1 March 2027' });
  });
});
