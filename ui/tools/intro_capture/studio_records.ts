// The made-up studio the intro's scenes show: its people, HR records, tasks
// and wiki pages, as the team server would answer them.
import type { ChipDataClient, LayoutDoc } from '../../src/home/layout_store';

// The records are dated around the day of the capture, so that Home reads
// them as this week's.
const dayFrom = (offset: number) => {
  const d = new Date();
  d.setDate(d.getDate() + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};
export const TODAY = dayFrom(0);
const YEAR = new Date().getFullYear();

const doc = (id: string, body: unknown, updatedAt = 1): LayoutDoc => ({ id, owner: 'hr', updatedAt, body });

export const PEOPLE = [
  { username: 'ana', displayName: 'Ana Silva', team: 'Art' },
  { username: 'ben', displayName: 'Ben Okafor', team: 'Animation' },
  { username: 'cy', displayName: 'Cy Marsh', team: 'Art' },
  { username: 'dee', displayName: 'Dee Ramkissoon', team: 'Pipeline' },
  { username: 'eli', displayName: 'Eli Brandt', team: 'Animation' },
];

const HR: Record<string, LayoutDoc[]> = {
  employees: [
    doc('e-ana', { username: 'ana', name: 'Ana Silva', team: 'Art', status: 'in', statusDay: TODAY }),
    doc('e-ben', { username: 'ben', name: 'Ben Okafor', team: 'Animation', status: 'remote', statusDay: TODAY }),
    doc('e-cy', { username: 'cy', name: 'Cy Marsh', team: 'Art' }),
    doc('e-dee', { username: 'dee', name: 'Dee Ramkissoon', team: 'Pipeline' }),
    doc('e-eli', { username: 'eli', name: 'Eli Brandt', team: 'Animation' }),
  ],
  leaveRequests: [
    doc('l-cy', { username: 'cy', from: TODAY, to: dayFrom(4), status: 'approved', type: 'Annual' }),
    doc('l-ana', { username: 'ana', from: dayFrom(21), to: dayFrom(25), status: 'approved', type: 'Annual' }),
  ],
  wfhRequests: [doc('w-dee', { username: 'dee', date: TODAY, status: 'approved' })],
  balances: [
    doc('b-ana-annual', { username: 'ana', type: 'Annual', total: 25, used: 7, year: YEAR }),
    doc('b-ana-sick', { username: 'ana', type: 'Sick', total: 10, used: 1, year: YEAR }),
  ],
  announcements: [
    doc('a-1', { title: 'Dragon trailer locked', body: 'Final render is on the farm tonight; thank you all.', author: 'Dee Ramkissoon', postedAt: Date.now() - 86_400_000 }),
    doc('a-2', { title: 'New render nodes', body: 'Four more GPUs join the farm on Monday.', author: 'Ben Okafor', postedAt: Date.now() - 3 * 86_400_000 }),
  ],
  announcementAcks: [],
};

// Chip data in memory, as Home reads it: the HR chip's records and an empty
// "_core" layout, so Home shows its standard grid.
export const studioData: ChipDataClient = {
  list: async (chip, collection) => structuredClone(chip === 'hr' ? HR[collection] ?? [] : []),
  put: async () => {},
};

export const studioDirectory = async () => ({ people: PEOPLE });

export const SHOTS_LIST = { id: 'list-shots', name: 'Trailer shots', space: 'space-trailer' };

// The board's tasks change as the scene moves them, as the server's would.
const TASKS: Record<string, unknown>[] = [
  { id: 't1', title: 'Block the dragon flyover', status: 'done', dueDate: dayFrom(-5), assignee: 'ben' },
  { id: 't2', title: 'Rig the dragon wings', status: 'review', dueDate: dayFrom(1), assignee: 'eli' },
  { id: 't3', title: 'Light the cave', status: 'in_progress', dueDate: dayFrom(2), assignee: 'ana' },
  { id: 't4', title: 'Sculpt the rock arch', status: 'todo', dueDate: dayFrom(4), assignee: 'cy' },
  { id: 't5', title: 'Comp the title card', status: 'todo', dueDate: dayFrom(7), assignee: 'dee' },
];

const WIKI_PAGES = [
  { id: 'p-farm', title: 'Render farm', snippet: 'How to send a shot to the farm, queues and priorities.' },
  { id: 'p-farm-gpu', title: 'GPU nodes on the farm', snippet: 'Which shots go to the GPU nodes, and how to ask for one.' },
  { id: 'p-onboard', title: 'Onboarding', snippet: 'Your first week: accounts, the farm, and who to ask.' },
];

// The flow API the task board and the wiki call, by "METHOD path".
export function flowAnswer(method: string, path: string, body?: unknown): unknown {
  const p = path.replace(/^\/v1\/flow\//, '');
  if (method === 'GET' && p === `lists/${SHOTS_LIST.id}/fields`) return { fields: [] };
  if (method === 'GET' && p === `lists/${SHOTS_LIST.id}/tasks`) return { tasks: structuredClone(TASKS) };
  if (method === 'PATCH' && p.startsWith('tasks/')) {
    const task = TASKS.find((t) => t.id === p.slice('tasks/'.length));
    if (task && body && typeof body === 'object') Object.assign(task, body);
    return { ok: true };
  }
  if (method === 'GET' && p === 'wiki/books') return { books: [{ id: 'b-pipeline', title: 'Pipeline' }, { id: 'b-studio', title: 'Studio handbook' }] };
  if (method === 'GET' && p.startsWith('search?')) {
    const q = new URLSearchParams(p.slice('search?'.length)).get('q')?.toLowerCase() ?? '';
    return { results: WIKI_PAGES.filter((w) => `${w.title} ${w.snippet}`.toLowerCase().includes(q)) };
  }
  if (method === 'GET') return {};
  return { ok: true };
}
