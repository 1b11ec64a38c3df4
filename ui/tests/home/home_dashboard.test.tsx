import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { HomeDashboard, type HomeUser } from '../../src/home/HomeDashboard';
import type { ChipDataClient, LayoutDoc } from '../../src/home/layout_store';
import { settle } from '../fake_bridge';

// The chip data of "_core" in memory: documents by collection.
function memoryData(seed: Record<string, LayoutDoc[]> = {}) {
  const store: Record<string, LayoutDoc[]> = { homeLayout: [], homeDefault: [], ...seed };
  let clock = 100;
  const writes: { collection: string; id: string; body: unknown }[] = [];
  const client: ChipDataClient = {
    list: async (_chip, collection) => structuredClone(store[collection] ?? []),
    put: async (_chip, collection, id, body) => {
      writes.push({ collection, id, body });
      const list = (store[collection] ??= []);
      const at = list.findIndex((d) => d.id === id);
      const doc = { id, owner: current, updatedAt: ++clock, body };
      if (at >= 0) list[at] = doc;
      else list.push(doc);
    },
  };
  let current = 'ana';
  return { client, writes, as: (u: string) => (current = u) };
}

const member = (id: string, admin = false): HomeUser => ({
  id, name: id, admin, audience: { joiner: false, cloudAdmin: false, finance: false, hrOrLead: false },
});
// Home also reads the directory; these tests are about the layout.
const noDirectory = async () => [];
const order = () => Array.from(document.querySelectorAll('.widget-grid [data-widget]')).map((e) => e.getAttribute('data-widget'));
const announced = () => document.getElementById('home-announce')!.textContent;
const press = (name: string | RegExp) => act(() => screen.getByRole('button', { name }).click());

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('Home', () => {
  it('customises: move by keyboard, resize, remove, add back, then Done keeps it for this user only', async () => {
    const data = memoryData();
    render(<HomeDashboard user={member('ana')} client={data.client} directory={noDirectory} />);
    await act(settle);
    expect(order()).toEqual(['announcements', 'timeoff', 'whosin', 'holidays', 'calendar', 'chips']);
    press('Customize');
    expect(screen.getByRole('heading', { name: 'Customize your Home' })).toBeTruthy();

    fireEvent.keyDown(screen.getByRole('button', { name: /^Move My time off/ }), { key: 'ArrowUp' });
    expect(announced()).toBe('My time off moved to position 1 of 6.');
    expect(order().slice(0, 2)).toEqual(['timeoff', 'announcements']);
    expect(document.querySelector('[data-widget="timeoff"] [aria-label="Large"]')).toBeNull();
    const whosinLarge = document.querySelector('[data-widget="whosin"] [aria-label="Large"]') as HTMLElement;
    act(() => whosinLarge.click());
    expect(announced()).toBe("Who's in today is now large.");
    press('Remove Team calendar');
    expect(order()).not.toContain('calendar');
    press('Add widgets');
    act(() => screen.getByRole('switch', { name: 'Team calendar' }).click());
    expect(order().at(-1)).toBe('calendar');
    press('Remove Your chips');
    press('Done');
    await act(settle);
    expect(announced()).toBe('Home layout saved.');
    expect(order()).toEqual(['timeoff', 'announcements', 'whosin', 'holidays', 'calendar']);
    expect(data.writes.map((w) => [w.collection, w.id])).toEqual([['homeLayout', 'ana']]);
    expect(JSON.parse(localStorage.getItem('novra.home.layout.ana')!).hidden).toEqual(['chips']);

    // Another user on the same machine keeps the standard layout.
    cleanup();
    data.as('ben');
    render(<HomeDashboard user={member('ben')} client={data.client} directory={noDirectory} />);
    await act(settle);
    expect(order()).toEqual(['announcements', 'timeoff', 'whosin', 'holidays', 'calendar', 'chips']);
    cleanup();
    data.as('ana');
    render(<HomeDashboard user={member('ana')} client={data.client} directory={noDirectory} />);
    expect(order()).toEqual(['timeoff', 'announcements', 'whosin', 'holidays', 'calendar']);
  });

  it('writes nothing on Cancel or on Done without a change', async () => {
    const data = memoryData();
    render(<HomeDashboard user={member('ana')} client={data.client} directory={noDirectory} />);
    await act(settle);
    press('Customize');
    press('Remove Announcements');
    press('Cancel');
    expect(announced()).toBe('Changes discarded.');
    expect(order()[0]).toBe('announcements');
    press('Customize');
    press('Done');
    expect(announced()).toBe('No changes to save.');
    expect(data.writes).toEqual([]);
  });

  it('follows the company default until the user resets after customising', async () => {
    const data = memoryData({
      homeDefault: [{ id: 'boss', owner: 'boss', updatedAt: 5, body: { layout: { v: 1, items: [{ id: 'chips', size: 'l' }], hidden: ['whosin'] } } }],
      homeLayout: [{ id: 'ana', owner: 'ana', updatedAt: 6, body: { layout: { v: 1, items: [{ id: 'holidays', size: 's' }], hidden: [] } } }],
    });
    // Nothing marks "boss" as an administrator, so the standard layout is the default.
    render(<HomeDashboard user={{ ...member('ana'), admin: false }} client={data.client} directory={noDirectory} />);
    await act(settle);
    expect(order()[0]).toBe('holidays');
    press('Customize');
    press('Add widgets');
    press('Reset to default');
    expect(announced()).toBe('Reset to the standard default. Choose Done to keep it.');
    press('Done');
    await act(settle);
    expect(data.writes.at(-1)).toMatchObject({ collection: 'homeLayout', id: 'ana', body: { layout: null } });
    expect(localStorage.getItem('novra.home.layout.ana')).toBe('null');
  });

  it('tells the user when the server refused the layout, keeping it on this device', async () => {
    const data = memoryData();
    data.client.put = async () => {
      throw new Error('server unreachable');
    };
    render(<HomeDashboard user={member('ana')} client={data.client} directory={noDirectory} />);
    await act(settle);
    press('Customize');
    press('Remove Announcements');
    press('Done');
    await act(settle);
    expect(screen.getByRole('alert').textContent).toBe('Your layout is saved on this device only — server unreachable');
    expect(order()).not.toContain('announcements');
  });
});
