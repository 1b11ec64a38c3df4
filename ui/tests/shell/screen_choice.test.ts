import { describe, expect, it } from 'vitest';
import { type ScreenInputs, fullWindowScreen, lostActiveCompany } from '../../src/shell/screen_choice';
import type { Company } from '../../src/session/cloud_session';

const base: ScreenInputs = { gate: 'hub', updateBlocks: false, blocked: false, lostCompany: false, introPending: false };

describe('the full-window screen', () => {
  const cases: { name: string; set: Partial<ScreenInputs>; want: string }[] = [
    { name: 'nothing in the way: the hub', set: {}, want: 'hub' },
    { name: 'the gate still starting', set: { gate: 'splash' }, want: 'splash' },
    { name: 'the gate asking for sign-in', set: { gate: 'login' }, want: 'login' },
    { name: 'a ready update covers the hub', set: { updateBlocks: true }, want: 'requiredUpdate' },
    { name: 'a ready update waits for sign-in', set: { updateBlocks: true, gate: 'login' }, want: 'login' },
    { name: 'a ready update comes before a block', set: { updateBlocks: true, blocked: true }, want: 'requiredUpdate' },
    { name: 'a blocked account, even before the hub', set: { blocked: true, gate: 'splash' }, want: 'blocked' },
    { name: 'a block comes before a lost company', set: { blocked: true, lostCompany: true }, want: 'blocked' },
    { name: 'a lost company covers the hub', set: { lostCompany: true, introPending: true }, want: 'otherCompanies' },
    { name: 'a lost company waits for sign-in', set: { lostCompany: true, gate: 'login' }, want: 'login' },
    { name: 'a pending intro comes before the splash', set: { introPending: true, gate: 'splash' }, want: 'intro' },
    { name: 'a pending intro comes before sign-in', set: { introPending: true, gate: 'login' }, want: 'intro' },
    { name: 'a pending intro comes before the hub', set: { introPending: true }, want: 'intro' },
  ];
  it.each(cases)('$name', (c) => {
    expect(fullWindowScreen({ ...base, ...c.set })).toBe(c.want);
  });
});

describe('losing the company', () => {
  const co = (id: string): Company => ({ org_id: id });
  const cases: {
    name: string; status?: 'signedIn' | 'signedOut' | 'unknown'; companies: Company[] | null;
    active: string | null; remembered: string | null; want: boolean;
  }[] = [
    { name: 'the active company is listed', companies: [co('a'), co('b')], active: 'a', remembered: 'a', want: false },
    { name: 'the remembered company is listed', companies: [co('a'), co('b')], active: null, remembered: 'b', want: false },
    { name: 'the remembered company left the list', companies: [co('a')], active: null, remembered: 'gone', want: true },
    { name: 'the remembered company left and nothing remains', companies: [], active: null, remembered: 'gone', want: true },
    { name: 'the active company is not listed', companies: [co('a')], active: 'gone', remembered: 'a', want: true },
    { name: 'no company was ever chosen', companies: [co('a'), co('b')], active: null, remembered: null, want: false },
    { name: 'the list is not loaded yet', companies: null, active: null, remembered: 'a', want: false },
    { name: 'signed out', status: 'signedOut', companies: [], active: null, remembered: 'a', want: false },
  ];
  it.each(cases)('$name', (c) => {
    const cloud = { status: c.status ?? 'signedIn', companies: c.companies, activeOrgId: c.active };
    expect(lostActiveCompany(cloud, c.remembered)).toBe(c.want);
  });
});
