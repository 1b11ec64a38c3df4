import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { OtherCompanies } from '../../src/screens/OtherCompanies';
import { cloudSession, SIGNED_OUT, type Company } from '../../src/session/cloud_session';
import { lostActiveCompany } from '../../src/shell/screen_choice';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

let bridge: FakeBridge;
let listed: Company[];
const acme: Company = { org_id: 'acme', name: 'Acme Studio', role: 'member' };
const north: Company = { org_id: 'north', name: 'North Lights', role: 'admin' };

beforeEach(() => {
  listed = [acme];
  bridge = installBridge();
  bridge.on('cloud_rpc', (args) => {
    const { name } = args as { name: string };
    if (name === 'my_companies') return listed;
    if (name === 'set_active_org') return null;
    throw `unexpected ${name}`;
  });
  // The user was in "gone"; the company list no longer holds it.
  localStorage.setItem('novra.cloud.org.u1', 'gone');
  cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u1', email: 'ben@acme.test', companies: [acme] });
});
afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
  cloudSession.state.set({ ...SIGNED_OUT });
});

const lost = () => lostActiveCompany(cloudSession.state.get(), localStorage.getItem('novra.cloud.org.u1'));
const rows = () => Array.from(document.querySelectorAll('.company-name')).map((e) => e.textContent);

describe('the other-companies screen', () => {
  it('opens one of the companies left, which ends the screen', async () => {
    render(<OtherCompanies />);
    expect(screen.getByText('YOUR OTHER COMPANIES')).toBeTruthy();
    expect(rows()).toEqual(['Acme Studio']);
    expect(lost()).toBe(true);
    await act(async () => {
      screen.getByRole('button', { name: /Acme Studio/ }).click();
      await settle();
    });
    const set = bridge.callsOf('cloud_rpc').filter((c) => (c.args as { name: string }).name === 'set_active_org');
    expect(set.map((c) => c.args)).toEqual([{ name: 'set_active_org', args: { p_org: 'acme' } }]);
    expect(cloudSession.state.get().activeOrgId).toBe('acme');
    expect(lost()).toBe(false);
  });

  it('checks again and shows the companies the server now lists', async () => {
    cloudSession.state.set({ ...cloudSession.state.get(), companies: [] });
    render(<OtherCompanies />);
    expect(rows()).toEqual([]);
    expect(screen.getByText(/no other company/)).toBeTruthy();
    listed = [acme, north];
    await act(async () => {
      screen.getByRole('button', { name: 'Check again' }).click();
      await settle();
    });
    expect(rows()).toEqual(['Acme Studio', 'North Lights']);
    // Two companies left and neither chosen: the user still has to pick.
    expect(lost()).toBe(true);
  });

  it('says why a company could not be opened and stays up', async () => {
    bridge.on('cloud_rpc', () => {
      throw { code: 'denied', message: 'not a member of acme' };
    });
    render(<OtherCompanies />);
    await act(async () => {
      screen.getByRole('button', { name: /Acme Studio/ }).click();
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toBe('not a member of acme');
    expect(screen.getByText('YOUR OTHER COMPANIES')).toBeTruthy();
    expect(lost()).toBe(true);
  });
});
