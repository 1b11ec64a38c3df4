// Operations of the data chips carried through their pages with a test
// host: what each sends through the SDK, and what the page shows back.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ServerHttpError } from '../../src/session/team_server';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

describe('Bookkeeping edits that meet someone else\u2019s change', () => {
  const invoice = { id: 'inv-1', number: 'INV-0007', contact: 'Lumen Ltd', total: 1200, currency: 'USD', dueDate: '2027-01-31', revision: 4 };
  const theirs = { ...invoice, dueDate: '2027-02-28', revision: 5 };

  async function openEditor(put: (...args: unknown[]) => Promise<unknown>) {
    const call = vi.fn((_chip: string, method: string, path: string, ...rest: unknown[]) => {
      if (method === 'GET' && path === '/v1/bookkeeping/invoices') return Promise.resolve({ invoices: [invoice] });
      if (method === 'PUT') return put(path, ...rest);
      return Promise.resolve([]);
    });
    installDataSdk({ caps: { domain: { call } } });
    const { default: chip } = await import('../../../chips/bookkeeping/ui');
    render(<chip.Detail />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Invoices' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText('Due'), { target: { value: '2027-03-15' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    return call;
  }

  const conflict = () => Promise.reject(new ServerHttpError(412, 'HTTP 412', { error: { code: 'conflict' }, current: theirs }));

  it('offers their version or mine; keeping mine sends mine against their revision', async () => {
    const put = vi.fn().mockImplementationOnce(conflict).mockResolvedValue({ ok: true });
    const call = await openEditor(put);
    expect((await screen.findByRole('alert')).textContent).toContain('Someone else changed this. Reload to see their changes.');
    fireEvent.click(screen.getByRole('button', { name: 'Keep mine' }));
    await waitFor(() => expect(put).toHaveBeenCalledTimes(2));
    const puts = call.mock.calls.filter((c) => c[1] === 'PUT');
    expect(puts.map((c) => [c[2], c[3], c[4]])).toEqual([
      ['/v1/bookkeeping/invoices/inv-1', { dueDate: '2027-03-15' }, { 'If-Match': '4' }],
      ['/v1/bookkeeping/invoices/inv-1', { dueDate: '2027-03-15' }, { 'If-Match': '5' }],
    ]);
  });

  it('reloading their version shows their values and edits from their revision', async () => {
    const put = vi.fn().mockImplementationOnce(conflict).mockResolvedValue({ ok: true });
    const call = await openEditor(put);
    fireEvent.click(await screen.findByRole('button', { name: 'Reload their version' }));
    expect((screen.getByLabelText('Due') as HTMLInputElement).value).toBe('2027-02-28');
    expect(screen.queryByRole('button', { name: 'Keep mine' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(put).toHaveBeenCalledTimes(2));
    expect(call.mock.calls.filter((c) => c[1] === 'PUT')[1]![4]).toEqual({ 'If-Match': '5' });
  });
});

describe('Assets labels', () => {
  it('draws a Code 128 label of 50 × 25 mm for each ticked item with a tag', async () => {
    const items = [{ id: 'a1', tag: 'AST-00042', name: 'Wacom Cintiq 24' }, { id: 'a2', tag: '', name: 'Untagged chair' }];
    installDataSdk({ caps: { domain: { call: (_c: string, _m: string, path: string) => Promise.resolve(path.endsWith('/items') ? { items } : []) } } });
    const { default: chip } = await import('../../../chips/assets/ui');
    render(<chip.Detail />);
    fireEvent.click(await screen.findByLabelText('Select Wacom Cintiq 24'));
    fireEvent.click(screen.getByLabelText('Select Untagged chair'));
    fireEvent.click(screen.getByRole('button', { name: /^Labels/ }));
    const labels = await screen.findAllByRole('img', { name: /^Label / });
    expect(labels.map((l) => l.getAttribute('aria-label'))).toEqual(['Label AST-00042']);
    expect(labels[0]!.getAttribute('width')).toBe('50mm');
    expect(labels[0]!.getAttribute('height')).toBe('25mm');
    // Start B, "AST-0", the switch to code set C, "00" and "42", the check:
    // ten symbols of three bars, and the stop symbol's four.
    expect(labels[0]!.querySelectorAll('rect[fill="#000"]')).toHaveLength(10 * 3 + 4);
  });
});

describe('HR time off', () => {
  it('approves the picked requests in one call', async () => {
    const call = vi.fn((_chip: string, method: string, path: string) => {
      if (path === '/v1/hr/people') return Promise.resolve([{ handle: 'ana', name: 'Ana Silva' }]);
      if (path.startsWith('/v1/hr/leave/requests?')) {
        return Promise.resolve({ requests: [
          { id: 'l1', person: 'ana', from: '2027-03-01', to: '2027-03-05' }, { id: 'l2', person: 'bo', kind: 'wfh', from: '2027-03-02', to: '2027-03-02' },
        ] });
      }
      return Promise.resolve(method === 'POST' ? { ok: true } : []);
    });
    installDataSdk({ caps: { domain: { call } } });
    const { default: chip } = await import('../../../chips/hr/ui');
    const Admin = chip.Admin!;
    render(<Admin />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Time off' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Select all' }));
    fireEvent.click(screen.getByRole('button', { name: 'Approve 2' }));
    await waitFor(() => expect(call.mock.calls.some((c) => c[1] === 'POST')).toBe(true));
    expect(call.mock.calls.find((c) => c[1] === 'POST')!.slice(2, 4)).toEqual(['/v1/hr/leave/requests/decide', { ids: ['l1', 'l2'], approve: true }]);
  });
});

describe('HR employee files', () => {
  const people = [{ handle: 'ana', name: 'Ana Silva', pay: { salary: 20000 } }, { handle: 'bo', name: 'Bruno Costa', pay: { salary: 9000 } }];
  it.each([
    ['a person, their own file', 'member', false, 'Ana Silva', true],
    ['a person, someone else\u2019s file', 'member', false, 'Bruno Costa', false],
    ['people operations, anyone\u2019s file', 'admin', true, 'Bruno Costa', true],
  ])('shows pay to %s', async (_, role, admin, name, shown) => {
    installDataSdk({ role, user: 'ana', caps: { domain: { call: (_c: string, _m: string, path: string) => Promise.resolve(path === '/v1/hr/people' ? people : []) } } });
    const { default: chip } = await import('../../../chips/hr/ui');
    const View = admin ? chip.Admin! : chip.Detail;
    render(<View />);
    fireEvent.click(await screen.findByRole('button', { name }));
    if (shown) {
      expect(await screen.findByRole('region', { name: `Payslip of ${name}` })).toBeTruthy();
      return;
    }
    // The rates load settles first; the slip would be drawn by then.
    await new Promise((r) => setTimeout(r, 100));
    expect(screen.queryByRole('region', { name: `Payslip of ${name}` })).toBeNull();
  });
});

describe('Bookkeeping payments', () => {
  it.each([
    ['through the host\u2019s second sign-in step', true],
    ['straight to the server when the host has no step-up', false],
  ])('pays an approved bill %s', async (_, hasStepUp) => {
    const bill = { id: 'b9', contact: 'Lumen Ltd', number: 'INV 77', total: 500, currency: 'USD', status: 'approved' };
    const call = vi.fn((_chip: string, method: string, path: string) => {
      if (path === '/v1/bookkeeping/bills?status=approved') return Promise.resolve({ bills: [bill] });
      return Promise.resolve(method === 'POST' ? { id: 'pay-1' } : []);
    });
    const withStepUp = vi.fn((work: () => Promise<unknown>) => work());
    installDataSdk({ caps: { domain: { call }, mfa: hasStepUp ? { withStepUp } : null } });
    const { default: chip } = await import('../../../chips/bookkeeping/ui');
    render(<chip.Detail />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Payments' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Pay' }));
    expect((await screen.findByRole('status')).textContent).toBe('Paid USD 500.00 to Lumen Ltd.');
    expect(withStepUp).toHaveBeenCalledTimes(hasStepUp ? 1 : 0);
    expect(call.mock.calls.find((c) => c[1] === 'POST')!.slice(2, 4)).toEqual(['/v1/bookkeeping/payments', { bill: 'b9', amount: 500, currency: 'USD' }]);
  });
});

describe('BookStack sign-in', () => {
  it('asks for a wiki account when the wiki refuses, and reads the shelves once it is given', async () => {
    let signedIn = false;
    const request = vi.fn(async (_chip: string, args: { req: { method: string; path: string; body?: unknown } }) => {
      const { method, path } = args.req;
      if (method === 'POST' && path === 'novra/session') {
        signedIn = true;
        return { status: 204, body: null };
      }
      if (!signedIn) return { status: 401, body: { error: { message: '' } } };
      return { status: 200, body: { data: path === 'api/shelves' ? [{ id: 1, name: 'Pipeline', books: [] }] : [] } };
    });
    installDataSdk({ caps: { bookstack: { request } } });
    const { default: chip } = await import('../../../chips/bookstack/ui');
    render(<chip.Detail />);
    const form = await screen.findByRole('form', { name: 'Sign in to the wiki' });
    fireEvent.change(screen.getByLabelText('Token id'), { target: { value: ' tok-1 ' } });
    fireEvent.change(screen.getByLabelText('Token secret'), { target: { value: 's3cret' } });
    fireEvent.submit(form);
    expect(await screen.findByText('Pipeline')).toBeTruthy();
    expect(request.mock.calls.find((c) => c[1].req.method === 'POST')![1].req).toEqual({ method: 'POST', path: 'novra/session', body: { tokenId: 'tok-1', tokenSecret: 's3cret' } });
    expect(screen.queryByRole('form', { name: 'Sign in to the wiki' })).toBeNull();
  });
});

describe('Org Chart builder', () => {
  function dataTransfer() {
    const store: Record<string, string> = {};
    return { setData: (t: string, v: string) => { store[t] = v; }, getData: (t: string) => store[t] ?? '', types: [] as string[] };
  }

  it('places a dragged person on a card and moves a dragged card under another, then saves the chart', async () => {
    const put = vi.fn(async () => ({ revision: 2 }));
    const chart = { id: 'main', body: { cards: [
      { id: 'ceo', person: '', title: 'Director', parent: null }, { id: 'art', person: '', title: 'Art director', parent: 'ceo' },
      { id: 'prod', person: '', title: 'Producer', parent: 'ceo' },
    ] } };
    installDataSdk({
      caps: {
        serverData: { get: async () => chart, put },
        directory: { useDirectory: () => ({ data: [{ username: 'ana', displayName: 'Ana Silva' }], loading: false, error: null, reload: () => {} }) },
      },
    });
    const { default: chip } = await import('../../../chips/org-chart/ui');
    const Admin = chip.Admin!;
    const { container } = render(<Admin />);
    await screen.findByRole('list', { name: 'People to place' });
    const card = (id: string) => container.querySelector(`[data-card="${id}"]`)!;
    const dt = dataTransfer();
    fireEvent.dragStart(screen.getByText('Ana Silva', { selector: 'li' }), { dataTransfer: dt });
    fireEvent.drop(card('art'), { dataTransfer: dt });
    expect((screen.getByLabelText('Person on Art director') as HTMLSelectElement).value).toBe('ana');
    const dt2 = dataTransfer();
    fireEvent.dragStart(card('prod'), { dataTransfer: dt2 });
    fireEvent.drop(card('art'), { dataTransfer: dt2 });
    expect((screen.getByLabelText('Lead of Producer') as HTMLSelectElement).value).toBe('art');
    fireEvent.click(screen.getByRole('button', { name: 'Save chart' }));
    await waitFor(() => expect(put).toHaveBeenCalledTimes(1));
    expect(put.mock.calls[0]).toEqual(['org-chart', 'chart', 'main', { cards: [
      { id: 'ceo', person: '', title: 'Director', parent: null }, { id: 'art', person: 'ana', title: 'Art director', parent: 'ceo' },
      { id: 'prod', person: '', title: 'Producer', parent: 'art' },
    ] }]);
  });
});
