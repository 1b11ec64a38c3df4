// Bookkeeping's second sign-in step goes through the host's caps.mfa: a
// payment the server refuses until the person has verified recently makes
// the host ask for the code, verify it, and send the payment once more; a
// wrong code is asked for again with the server's reason, and giving up
// leaves the server's refusal on the screen.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ServerHttpError } from '../../src/session/team_server';
import { mfaCaps, type StepUpAsk } from '../../src/plugin/sdk/mfa_caps';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

const TODAY = new Date().toISOString().slice(0, 10);
const accounts = [{ id: 'bank-ttd', code: '1010', name: 'Bank — Republic TTD', type: 'bank', currency: 'TTD' }];
const bills = [{ id: 'b1', contact: 'Island Render Farm', number: 'IRF-101', date: TODAY, currency: 'TTD', dueCents: 225000 }];
const stepUpNeeded = () => new ServerHttpError(403, 'A recent second sign-in step is needed', { error: 'A recent second sign-in step is needed', code: 'mfa_required' });
const wrongCode = () => new ServerHttpError(400, 'That code is not right', { error: 'That code is not right', code: 'mfa_invalid_code' });

async function payBatch(codes: (string | null)[], verifyAnswers: ('ok' | 'wrong')[]) {
  let verified = false;
  const paid: unknown[] = [];
  const call = vi.fn(async (_chip: string, method: string, path: string, body?: unknown) => {
    const route = `${method} ${path.replace('/v1/bookkeeping', '')}`;
    if (route === 'GET /accounts') return { accounts };
    if (route === 'GET /bills?status=approved') return { bills };
    if (route === 'POST /batch-payments') {
      if (!verified) throw stepUpNeeded();
      paid.push(body);
      return { batch: { totalCents: 225000, remittances: [{}] } };
    }
    return [];
  });
  const asks: StepUpAsk[] = [];
  const ask = vi.fn(async (a: StepUpAsk) => {
    asks.push(a);
    return codes.shift() ?? null;
  });
  const verify = vi.fn(async () => {
    if (verifyAnswers.shift() === 'wrong') throw wrongCode();
    verified = true;
    return { verifiedAt: 1, validUntil: 2 };
  });
  const mfa = mfaCaps({ verify, status: async () => ({}), summary: () => null, ask, openSecurity: () => true });
  installDataSdk({ caps: { domain: { call }, mfa } });
  const { default: chip } = await import('../../../chips/bookkeeping/ui');
  render(<chip.Detail />);
  fireEvent.click(await screen.findByRole('tab', { name: 'Batch payments' }));
  fireEvent.click(await screen.findByLabelText('Pay Island Render Farm IRF-101'));
  fireEvent.click(screen.getByRole('button', { name: 'Pay batch' }));
  return { call, ask, asks, verify, paid };
}

describe('bookkeeping step-up through caps.mfa', () => {
  it('asks for the code, verifies it and sends the payment again', async () => {
    const { ask, verify, paid } = await payBatch(['123456'], ['ok']);
    expect(await screen.findByText(/^Paid TTD 2,250\.00/)).toBeTruthy();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(verify).toHaveBeenCalledWith({ code: '123456' });
    expect(paid).toHaveLength(1);
  });

  it('asks again with the reason after a wrong code', async () => {
    const { asks, verify, paid } = await payBatch(['111111', '222222'], ['wrong', 'ok']);
    await screen.findByText(/^Paid TTD 2,250\.00/);
    expect(asks.map((a) => a.error)).toEqual([null, 'That code is not right']);
    expect(verify.mock.calls).toEqual([[{ code: '111111' }], [{ code: '222222' }]]);
    expect(paid).toHaveLength(1);
  });

  it('shows the server\u2019s refusal when the person gives up', async () => {
    const { verify, paid } = await payBatch([null], []);
    await waitFor(() => expect(screen.getByText("Your role can't do that.")).toBeTruthy());
    expect(verify).not.toHaveBeenCalled();
    expect(paid).toHaveLength(0);
  });
});
