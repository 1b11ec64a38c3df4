import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ProfileFrame } from '../../src/hub/frames/ProfileFrame';
import {
  detailsRefusal, normaliseSkills, presenceOf, profileChanges, profileRecordOf, skillRefusal,
} from '../../src/profile/profile_record';
import { refreshTeamSession } from '../../src/session/team_server';
import { settle } from '../fake_bridge';

describe('the profile record', () => {
  it.each([
    [null, null],
    [[], null],
    [{ displayName: 'No id' }, null],
    [{ id: 'u1' }, { id: 'u1', username: 'u1', displayName: 'u1', roles: [], skills: [] }],
    [{ id: 'u1', username: 'ana', name: ' Ana ', role: 'admin', roles: ['hr_manager', 7], skills: ['Maya', ' maya ', '', 'Nuke'] },
      { id: 'u1', username: 'ana', displayName: 'Ana', roles: ['admin', 'hr_manager'], skills: ['Maya', 'Nuke'] }],
  ])('reads %j', (answer, want) => {
    const got = profileRecordOf(answer);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  it.each([
    ['', 'Type a skill first.'],
    ['x'.repeat(41), 'A skill is at most 40 characters.'],
    ['  MAYA ', '“MAYA” is already listed.'],
    ['Houdini', null],
  ])('refuses the skill %j with %j', (skill, want) => {
    expect(skillRefusal(['Maya'], skill)).toBe(want);
  });

  it('refuses a fifty-first skill and normalises spacing', () => {
    expect(skillRefusal(Array.from({ length: 50 }, (_, i) => `s${i}`), 'one more')).toBe('At most 50 skills can be listed.');
    expect(normaliseSkills(['  Look   dev ', 'look dev', 'Comp'])).toEqual(['Look dev', 'Comp']);
  });

  it.each([
    [{ displayName: ' ', title: '', phone: '' }, 'Your name cannot be empty.'],
    [{ displayName: 'Ana', title: '', phone: 'call me' }, 'The phone number may hold digits, spaces, + ( ) and - only.'],
    [{ displayName: 'Ana', title: 'Lead', phone: '+1 (868) 555-0100' }, null],
  ])('checks the details %j', (details, want) => {
    expect(detailsRefusal(details)).toBe(want);
  });

  it('sends only what changed, and clears emptied fields', () => {
    const before = profileRecordOf({ id: 'u1', displayName: 'Ana', title: 'Lead', phone: '123', skills: ['Maya'] })!;
    expect(profileChanges(before, { displayName: 'Ana', title: 'Lead', phone: '123' }, ['Maya'])).toEqual({});
    expect(profileChanges(before, { displayName: ' Ana B ', title: '', phone: '123' }, ['Maya', 'Nuke']))
      .toEqual({ displayName: 'Ana B', title: null, skills: ['Maya', 'Nuke'] });
  });

  it('finds today\'s presence by user name', () => {
    const directory = [{ username: 'bo', status: 'away' }, { username: 'ana', status: 'wfh' }];
    expect(presenceOf(directory, 'ana')).toBe('wfh');
    expect(presenceOf(directory, 'cy')).toBeNull();
    expect(presenceOf({ not: 'a list' }, 'ana')).toBeNull();
  });
});

describe('the profile page', () => {
  let me: Record<string, unknown>;
  let puts: unknown[];
  let failMe: boolean;

  beforeEach(() => {
    me = { id: 'u1', username: 'ana', displayName: 'Ana', email: 'ana@studio.test', skills: ['Maya'] };
    puts = [];
    failMe = false;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      if (path === '/v1/me') return failMe ? new Response('{"error":"down"}', { status: 503 }) : new Response(JSON.stringify(me));
      if (path === '/v1/directory') return new Response(JSON.stringify([{ username: 'ana', status: 'office' }]));
      if (path === '/v1/profiles/me' && init.method === 'PUT') {
        const body = JSON.parse(String(init.body)) as Record<string, unknown>;
        puts.push(body);
        me = { ...me, ...body };
        return new Response(JSON.stringify(me));
      }
      return new Response('{}', { status: 404 });
    });
    localStorage.setItem('novra.server.url', 'http://127.0.0.1:9');
    localStorage.setItem('novra.server.token', 'tok');
    localStorage.setItem('novra.server.user', 'ana');
    localStorage.setItem('novra.server.lastAuth', String(Date.now()));
    refreshTeamSession();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    localStorage.clear();
    refreshTeamSession();
  });

  it('shows the record and presence, and saves a new skill and title', async () => {
    render(<ProfileFrame />);
    await act(settle);
    expect(await screen.findByRole('heading', { name: 'Ana' })).toBeTruthy();
    expect(screen.getByText('ana@studio.test')).toBeTruthy();
    expect(screen.getByText('office')).toBeTruthy();
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save.hasAttribute('disabled') || save.getAttribute('data-disabled') === 'true').toBe(true);

    fireEvent.change(screen.getByRole('textbox', { name: 'New skill' }), { target: { value: 'maya' } });
    act(() => screen.getByRole('button', { name: 'Add' }).click());
    expect(screen.getByRole('alert').textContent).toBe('“maya” is already listed.');
    fireEvent.change(screen.getByRole('textbox', { name: 'New skill' }), { target: { value: 'Houdini' } });
    act(() => screen.getByRole('button', { name: 'Add' }).click());
    fireEvent.change(screen.getByRole('textbox', { name: 'Job title' }), { target: { value: 'Lighting lead' } });
    await act(async () => {
      screen.getByRole('button', { name: 'Save' }).click();
      await settle();
    });
    expect(puts).toEqual([{ title: 'Lighting lead', skills: ['Maya', 'Houdini'] }]);
    expect(screen.getByRole('status').textContent).toBe('Saved.');
    expect(screen.getByRole('button', { name: 'Remove Houdini' })).toBeTruthy();
  });

  it('shows a failed load with Try again', async () => {
    failMe = true;
    render(<ProfileFrame />);
    await act(settle);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Couldn't load your profile: /);
    failMe = false;
    await act(async () => {
      screen.getByRole('button', { name: 'Try again' }).click();
      await settle();
    });
    expect(await screen.findByRole('heading', { name: 'Ana' })).toBeTruthy();
  });
});
