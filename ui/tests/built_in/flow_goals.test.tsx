// Goals of the flow chip: progress of each kind, and the Goals section
// with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { percent, progress, readGoal } from '../../../chips/flow/goals';
import { GoalsSection } from '../../../chips/flow/goals_view';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const goal = (r: Record<string, unknown>) => readGoal({ id: 'g', name: 'Goal', ...r });

describe('goal progress', () => {
  it.each<[string, Record<string, unknown>, number, string]>([
    ['a number on its way up', { kind: 'number', target: 40, current: 10 }, 25, '10 of 40'],
    ['a number from a start', { kind: 'number', start: 10, target: 50, current: 30 }, 50, '30 of 50 (from 10)'],
    ['a number brought down', { kind: 'number', start: 120, target: 20, current: 45 }, 75, '45 of 20 (from 120)'],
    ['past the target is complete', { kind: 'number', target: 10, current: 14 }, 100, '14 of 10'],
    ['behind the start is none', { kind: 'number', start: 5, target: 10, current: 2 }, 0, '2 of 10 (from 5)'],
    ['never 100 before it is met', { kind: 'number', target: 1000, current: 999 }, 99, '999 of 1000'],
    ['yes/no, not yet', { kind: 'boolean' }, 0, 'Not done yet'],
    ['yes/no, done', { kind: 'boolean', done: true }, 100, 'Done'],
    ['tasks done of a list', { kind: 'tasks', listName: 'Shots', tasksTotal: 3, tasksDone: 1 }, 33, '1 of 3 tasks done'],
    ['a list without tasks', { kind: 'tasks', listName: 'Shots', tasksTotal: 0, tasksDone: 0 }, 0, 'No tasks in Shots yet'],
  ])('%s', (_, r, pc, text) => {
    const p = progress(goal(r));
    expect([percent(p.fraction), p.text]).toEqual([pc, text]);
  });
});

describe('the Goals section', () => {
  it('shows each goal’s progress, updates a number, and adds a task-count goal', async () => {
    let current = 10;
    const call = vi.fn(async (method: string, path: string, body?: Record<string, unknown>) => {
      if (method === 'GET' && path === '/v1/flow/goals') {
        return { goals: [{ id: 'g1', name: 'Shots approved', kind: 'number', target: 40, current }, { id: 'g2', name: 'Trailer out', kind: 'boolean', done: false }] };
      }
      if (method === 'GET' && path === '/v1/flow/spaces') return { spaces: [{ id: 's', name: 'Film' }] };
      if (method === 'GET' && path === '/v1/flow/spaces/s/nodes') return { nodes: [{ id: 'l', kind: 'list', name: 'Shots' }] };
      if (method === 'PATCH' && path === '/v1/flow/goals/g1') {
        current = body!.current as number;
        return {};
      }
      if (method === 'POST' && path === '/v1/flow/goals') return { id: 'g3' };
      throw new Error(`HTTP 404 for ${method} ${path}`);
    });
    installDataSdk({ caps: { flow: { call } } });
    render(<GoalsSection />);
    const bar = await screen.findByRole('progressbar', { name: 'Progress of Shots approved' });
    expect(bar.getAttribute('aria-valuenow')).toBe('25');
    fireEvent.change(screen.getByLabelText('Current value of Shots approved'), { target: { value: '30' } });
    fireEvent.click(within(screen.getByRole('listitem', { name: 'Shots approved' })).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(screen.getByRole('progressbar', { name: 'Progress of Shots approved' }).getAttribute('aria-valuenow')).toBe('75'));
    expect(call).toHaveBeenCalledWith('PATCH', '/v1/flow/goals/g1', { current: 30 });
    const form = screen.getByRole('form', { name: 'New goal' });
    fireEvent.change(within(form).getByLabelText('Goal name'), { target: { value: 'Shots done' } });
    fireEvent.change(within(form).getByLabelText('Progress by'), { target: { value: 'tasks' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add goal' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('POST', '/v1/flow/goals', { name: 'Shots done', kind: 'tasks', listId: 'l' }));
  });

  it('refuses a numeric goal whose target is its start', async () => {
    installDataSdk({ caps: { flow: { call: async (_m: string, path: string) => (path === '/v1/flow/goals' ? { goals: [] } : { spaces: [] }) } } });
    render(<GoalsSection />);
    const form = await screen.findByRole('form', { name: 'New goal' });
    fireEvent.change(within(form).getByLabelText('Goal name'), { target: { value: 'Nothing' } });
    fireEvent.change(within(form).getByLabelText('Target'), { target: { value: '0' } });
    expect(within(form).getByText('The target must differ from the start.')).toBeTruthy();
    expect((within(form).getByRole('button', { name: 'Add goal' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
