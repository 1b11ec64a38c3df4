import { describe, expect, it } from 'vitest';
import { readCompanyRequestEntries } from '../../src/settings/company_requests';

describe("the company's requests for owners and administrators", () => {
  it('puts waiting requests first, oldest first, then decided ones newest first', () => {
    const list = readCompanyRequestEntries([
      { id: 'r1', title: 'Add a seat', status: 'approved', created_at: '2026-12-01T10:00:00Z', comment: 'ok' },
      { id: 'r2', title: 'Export data', status: 'pending', created_at: '2026-12-20T10:00:00Z', requested_by: 'u-bo', detail: 'All of it' },
      { id: 'r3', title: 'Delete files', status: 'pending', created_at: '2026-12-10T10:00:00Z', mine: true },
      { id: 'r4', status: 'declined', created_at: '2026-12-15T10:00:00Z' },
      { id: 'r5', status: 'exploded' },
      { title: 'no id' },
    ], 'u-ana');
    expect(list.map((r) => [r.id, r.status])).toEqual([['r3', 'pending'], ['r2', 'pending'], ['r4', 'declined'], ['r1', 'approved']]);
    expect(list[0]!.mine).toBe(true);
    expect(list[1]).toMatchObject({ mine: false, by: 'u-bo', detail: 'All of it' });
    expect(list[2]!.title).toBe('Company request');
    expect(list[3]!.comment).toBe('ok');
  });
  it("counts a request as the user's own by who made it", () => {
    expect(readCompanyRequestEntries({ requests: [{ id: 'r', requested_by: 'U-ANA' }] }, 'u-ana')[0]!.mine).toBe(true);
  });
});
