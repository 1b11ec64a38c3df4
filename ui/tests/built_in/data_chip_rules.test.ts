// The rules of the data chips that do not need a page: filters and orders
// of their lists, the sums they show, and what they refuse.
import { describe, expect, it } from 'vitest';
import { shownItems, toggleStar } from '../../../chips/artbag/ui';
import { averageScore, markAt, readRender, validScore } from '../../../chips/portfolio/ui';
import { moveCard, placePerson, readChart, removeCard, type OrgCard } from '../../../chips/org-chart/ui';
import { attendanceByType, splitEvents } from '../../../chips/events/ui';
import { cloudPath, endingSoon } from '../../../chips/papers/ui';
import { pushRecent, readRecent, sanitizeHtml } from '../../../chips/bookstack/ui';
import { readAsset, reminders, rentalCharge } from '../../../chips/assets/ui';
import { averageCost, countDifferences } from '../../../chips/stock/ui';
import { carryOver, daysOf, inBlackout, isoWeek, readEmployee, slipFor, understaffedDays } from '../../../chips/hr/ui';
import { duplicateBills, journalProblem, vatReturn, type Bill } from '../../../chips/bookkeeping/ui';
import { orderTasks, sectionOf, type Task } from '../../../chips/flow/ui';
import { pageTree, type PageNode } from '../../../chips/wiki/ui';
import { guessMapping, mapRows, parseTable } from '../../../chips/_shared/csv';
import { blocksToText, textToBlocks } from '../../../chips/_shared/rich_text';
import { DEFAULT_RATES } from '../../../chips/hr/payroll/rates';

const doc = (id: string, body: Record<string, unknown>, owner = 'ana') => ({ id, owner, updatedAt: 0, body });
const DAY = 86_400_000;

describe('ArtBag', () => {
  const docs = [
    doc('1', { name: 'Pores', type: 'alpha', software: 'ZBrush', tags: ['skin'], stars: [] }),
    doc('2', { name: 'Clay buildup', type: 'brush', software: 'ZBrush', stars: ['bo', 'cy'] }),
    doc('3', { name: 'Scratches', type: 'alpha', software: 'Substance Painter', stars: ['bo'] }),
    doc('4', { name: 'Gone', type: 'brush', software: 'ZBrush', removed: true }),
  ];
  it.each([
    ['everything, starred first', '', '', '', ['2', '3', '1']],
    ['by type', 'alpha', '', '', ['3', '1']],
    ['by software', '', 'ZBrush', '', ['2', '1']],
    ['by tag text', '', '', 'SKIN', ['1']],
  ])('lists %s, never what was removed', (_, type, software, query, ids) => {
    expect(shownItems(docs, type, software, query).map((x) => x.id)).toEqual(ids);
  });
  it('stars and unstars for one person', () => {
    const item = shownItems(docs, '', '', 'Clay')[0]!.item;
    expect(toggleStar(item, 'ana').stars).toEqual(['bo', 'cy', 'ana']);
    expect(toggleStar(item, 'bo').stars).toEqual(['cy']);
  });
});

describe('Portfolio Review scores', () => {
  it.each([['7', 7], ['10', 10], ['1', 1], ['0', null], ['11', null], ['6.5', null], ['', null], ['x', null]])('"%s" is %s', (text, n) => {
    expect(validScore(text)).toBe(n);
  });
  it('marks a place as fractions of the image, kept inside it', () => {
    const box = { left: 100, top: 50, width: 400, height: 200 };
    expect(markAt(box, 300, 100)).toEqual({ x: 0.5, y: 0.25 });
    expect(markAt(box, 50, 400)).toEqual({ x: 0, y: 1 });
    expect(markAt({ ...box, width: 0 }, 300, 100)).toBeNull();
    expect(readRender({ marks: [{ x: 0.2, y: 0.3, by: 'bo', note: 'hand' }, { x: 2, y: 0 }] }).marks).toEqual([{ x: 0.2, y: 0.3, by: 'bo', note: 'hand' }]);
  });
  it('averages to one decimal, none before the first score', () => {
    expect(averageScore({})).toBeNull();
    expect(averageScore({ a: 7, b: 8, c: 8 })).toBe(7.7);
  });
});

describe('Org Chart moves', () => {
  const chart: OrgCard[] = [
    { id: 'ceo', person: '', title: 'Director', parent: null },
    { id: 'art', person: '', title: 'Art', parent: 'ceo' },
    { id: 'lead', person: '', title: 'Lead', parent: 'art' },
    { id: 'prod', person: '', title: 'Producer', parent: 'ceo' },
  ];
  const parents = (cards: OrgCard[]) => Object.fromEntries(cards.map((c) => [c.id, c.parent]));
  it('moves a whole branch, or one card leaving its people with its old lead', () => {
    expect(parents(moveCard(chart, 'art', 'prod', true))).toMatchObject({ art: 'prod', lead: 'art' });
    expect(parents(moveCard(chart, 'art', 'prod', false))).toMatchObject({ art: 'prod', lead: 'ceo' });
  });
  it('places a person on one card only', () => {
    const placed = placePerson(placePerson(chart, 'art', 'ana'), 'prod', 'ana');
    expect(placed.filter((c) => c.person === 'ana').map((c) => c.id)).toEqual(['prod']);
    expect(placePerson(chart, 'nowhere', 'ana')).toBe(chart);
  });
  it('never puts a branch under itself', () => {
    expect(moveCard(chart, 'art', 'lead', true)).toBe(chart);
    expect(moveCard(chart, 'art', 'art', false)).toBe(chart);
  });
  it('hands a removed card\u2019s people to its lead, and reads an orphan as a top card', () => {
    expect(parents(removeCard(chart, 'art'))).toEqual({ ceo: null, lead: 'ceo', prod: 'ceo' });
    expect(readChart({ body: { cards: [{ id: 'x', title: 'X', parent: 'gone' }] } })).toEqual([{ id: 'x', person: '', title: 'X', parent: null }]);
  });
});

describe('Events', () => {
  const now = 1_800_000_000_000;
  const events = [
    doc('past', { title: 'Past', type: 'talk', startsAt: now - DAY }),
    doc('soon', { title: 'Soon', type: 'workshop', startsAt: now + DAY }),
    doc('later', { title: 'Later', type: 'workshop', startsAt: now + 5 * DAY }),
    doc('shut', { title: 'Shut', type: 'social', startsAt: now + 2 * DAY, closed: true }),
  ];
  it('splits upcoming (soonest first) from closed or begun (latest first)', () => {
    const { upcoming, closed } = splitEvents(events, now);
    expect(upcoming.map((e) => e.id)).toEqual(['soon', 'later']);
    expect(closed.map((e) => e.id)).toEqual(['shut', 'past']);
  });
  it('counts approved and attended places by event type', () => {
    const records = [
      doc('r1', { event: 'soon', user: 'a', status: 'approved' }), doc('r2', { event: 'later', user: 'b', status: 'attended' }),
      doc('r3', { event: 'soon', user: 'c', status: 'pending' }), doc('r4', { event: 'past', user: 'a', status: 'attended' }),
      doc('r5', { event: 'nowhere', user: 'a', status: 'approved' }),
    ];
    expect(attendanceByType(events, records)).toEqual({ workshop: 2, talk: 1 });
  });
});

describe('Papers', () => {
  it.each([
    ['/v1/offboarding/cases', '/offboarding/cases'],
    ['/v1/me/contracts', '/me/contracts'],
    ['/v1/admin/talent/digest', '/admin/talent/digest'],
  ])('moves %s under the papers domain as %s', (team, cloud) => expect(cloudPath(team)).toBe(cloud));
  it('watches contracts ending within the window, soonest first', () => {
    const now = Date.parse('2027-01-01T00:00:00Z');
    const list = endingSoon([
      { person: 'a', endDate: '2027-02-15' }, { person: 'b', endDate: '2027-01-10' }, { person: 'c', endDate: '2026-12-01' },
      { person: 'd', endDate: '2027-06-01' }, { person: 'e', endDate: 'open' },
    ], now, 60);
    expect(list.map((c) => c.person)).toEqual(['b', 'a']);
  });
});

describe('BookStack', () => {
  it('keeps the twelve newest recent pages, each once', () => {
    let list = readRecent(null);
    for (let id = 1; id <= 14; id++) list = pushRecent(list, { id, name: `p${id}` });
    list = pushRecent(list, { id: 5, name: 'p5' });
    expect(list.map((r) => r.id)).toEqual([5, 14, 13, 12, 11, 10, 9, 8, 7, 6, 4, 3]);
    expect(readRecent('not json')).toEqual([]);
    expect(readRecent('[{"id":"x"},{"id":2,"name":"two"}]')).toEqual([{ id: 2, name: 'two' }]);
  });
  it.each([
    ['<p onclick="steal()">hi</p>', '<p>hi</p>'],
    ['<script>steal()</script><b>ok</b>', '<b>ok</b>'],
    ['<a href="javascript:steal()">x</a>', '<a>x</a>'],
    ['<a href="https://wiki.studio/p/1">x</a>', '<a href="https://wiki.studio/p/1">x</a>'],
    ['<img src="x" onerror="steal()">', '<img>'],
    ['<iframe src="https://evil"></iframe><i>i</i>', '<i>i</i>'],
  ])('draws %s as %s', (html, safe) => expect(sanitizeHtml(html)).toBe(safe));
});

describe('Assets reminders', () => {
  it('lists warranties and renewals due within 30 days or past, soonest first', () => {
    const now = Date.parse('2027-03-01T00:00:00Z');
    const items = [
      readAsset({ id: 'a', name: 'Camera', warrantyEnds: '2027-03-20' }),
      readAsset({ id: 'b', name: 'Render licence', category: 'licence', renewsAt: '2027-02-20' }),
      readAsset({ id: 'c', name: 'Desk', warrantyEnds: '2027-08-01' }),
    ];
    expect(reminders(items, now).map((r) => [r.id, r.kind, r.days])).toEqual([['b', 'renewal', -9], ['a', 'warranty', 19]]);
  });
});

describe('Assets rentals', () => {
  it.each([
    ['2027-03-01', '2027-03-05', 40, 200], ['2027-03-01', '2027-03-01', 40, 40], ['2027-03-05', '2027-03-01', 40, 40],
    ['2027-03-01', '2027-03-03', 33.333, 100], ['2027-03-01', '2027-03-05', 0, 0], ['2027-03-01', 'later', 40, 0],
  ])('from %s to %s at %d a day costs %d', (from, to, rate, cost) => expect(rentalCharge(from, to, rate)).toBe(cost));
});

describe('Stock', () => {
  it.each([
    [10, 5, 10, 8, 6.5],
    [0, 0, 4, 2.5, 2.5],
    [-3, 9, 2, 4, 4],
    [3, 1, 0, 99, 1],
  ])('%d on hand at %d, receiving %d at %d, averages %d', (onHand, avg, qty, cost, next) => {
    expect(averageCost(onHand, avg, qty, cost)).toBe(next);
  });
  it('a stocktake changes only the counted variants that differ', () => {
    expect(countDifferences({ a: 5, b: 2, c: 1 }, { a: '5', b: '0', c: '', d: '3', e: 'x' })).toEqual({ b: -2, d: 3 });
  });
});

describe('spreadsheet imports', () => {
  it.each([
    ['commas, quotes and CRLF', 'Name,Tag\r\n"Cintiq, 24""",AST-1\r\n\r\nDesk,AST-2\r\n', [['Name', 'Tag'], ['Cintiq, 24"', 'AST-1'], ['Desk', 'AST-2']]],
    ['tabs', 'Name\tTag\nCintiq\tAST-1', [['Name', 'Tag'], ['Cintiq', 'AST-1']]],
    ['a line break in quotes', 'Name,Note\nLamp,"two\nlines"', [['Name', 'Note'], ['Lamp', 'two\nlines']]],
  ])('reads %s', (_, text, rows) => expect(parseTable(text)).toEqual(rows));
  it('guesses the mapping from the headers and maps the rows', () => {
    const rows = parseTable('Asset No,Description,Serial_No\nAST-1, Cintiq ,SN9\n,,\n');
    const mapping = guessMapping(rows[0]!, { tag: ['assetno'], name: ['description'], serial: ['serialno'], cost: [] });
    expect(mapping).toEqual({ tag: 0, name: 1, serial: 2, cost: null });
    expect(mapRows(rows, mapping)).toEqual([{ tag: 'AST-1', name: 'Cintiq', serial: 'SN9' }]);
  });
});

describe('HR payslips', () => {
  it('computes the worked example of a 20000 salary in a four-Monday month', () => {
    // February 2027 has four Mondays.
    const r = slipFor(readEmployee({ handle: 'ana', pay: { salary: 20000 } }), DEFAULT_RATES, 2027, 1);
    expect(r).toMatchObject({ weeks: 4, nis: 678, hs: 33, chargeable: 143830.2, paye: 2996.46, net: 16292.54 });
  });
  it('leaves deleted pay lines out', () => {
    const e = readEmployee({ handle: 'bo', salary: 5000, custom: [{ type: 'earn', amt: 500 }, { type: 'ded', amt: 200, deleted: true }, { type: 'ded', amt: 100 }] });
    expect(e.custom).toEqual([{ type: 'earn', amt: 500 }, { type: 'ded', amt: 100 }]);
    expect(slipFor(e, DEFAULT_RATES, 2027, 1)).toMatchObject({ gross: 5500, otherDed: 100 });
  });
});

describe('HR leave', () => {
  it.each([
    ['2027-01-04', '2027-W01'], ['2027-01-03', '2026-W53'], ['2026-12-31', '2026-W53'], ['2024-12-30', '2025-W01'], ['2027-02-03', '2027-W05'], ['nope', ''],
  ])('%s is in ISO week %s', (day, week) => expect(isoWeek(day)).toBe(week));
  const req = (from: string, to: string, kind = 'leave') => ({ id: 'r', person: 'ana', team: 'art', kind, from, to, status: 'pending' });
  it('flags requests touching a blackout week', () => {
    const weeks = new Set(['2027-W05']);
    expect(inBlackout(req('2027-01-29', '2027-02-01'), weeks)).toBe(true);
    expect(inBlackout(req('2027-01-25', '2027-01-31'), weeks)).toBe(false);
    expect(daysOf('2027-01-30', '2027-01-29')).toEqual([]);
  });
  it('finds the days a request leaves the team below its minimum, never for working from home', () => {
    const away = { '2027-03-02': 2 };
    expect(understaffedDays(req('2027-03-01', '2027-03-03'), 5, 3, away)).toEqual(['2027-03-02']);
    expect(understaffedDays(req('2027-03-01', '2027-03-03', 'wfh'), 5, 3, away)).toEqual([]);
    expect(understaffedDays(req('2027-03-01', '2027-03-03'), 5, 0, away)).toEqual([]);
  });
  it.each([[20, 12, 0, 5, 5], [20, 18, 1, 5, 3], [20, 25, 0, 5, 0]])('entitled %d, taken %d, carried %d, cap %d: carries %d', (e, t, c, cap, out) => {
    expect(carryOver(e, t, c, cap)).toBe(out);
  });
});

describe('Bookkeeping', () => {
  it('works out a VAT return per currency', () => {
    const lines = [
      { kind: 'sale' as const, net: 1000, rate: 12.5, currency: 'TTD' }, { kind: 'sale' as const, net: 333.33, rate: 12.5, currency: 'TTD' },
      { kind: 'purchase' as const, net: 400, rate: 12.5, currency: 'TTD' }, { kind: 'sale' as const, net: 200, rate: 12.5, currency: 'USD' },
    ];
    expect(vatReturn(lines, 'TTD')).toEqual({ output: 166.67, input: 50, due: 116.67 });
    expect(vatReturn(lines, 'USD')).toEqual({ output: 25, input: 0, due: 25 });
  });
  const line = (account: string, debit = '', credit = '') => ({ account, debit, credit });
  it.each([
    ['balanced', [line('bank', '100.10'), line('sales', '', '100.10')], null],
    ['one line', [line('bank', '5')], 'A journal needs at least two lines.'],
    ['unbalanced', [line('bank', '100'), line('sales', '', '99.5')], 'Debits and credits differ by 0.50.'],
    ['both sides on a line', [line('bank', '5', '5'), line('sales', '', '5')], 'Each line is either a debit or a credit.'],
    ['no account', [line('bank', '5'), line('', '', '5')], 'Every line needs an account.'],
    ['a negative amount', [line('bank', '-5'), line('sales', '', '-5')], 'Amounts are positive numbers.'],
    ['blank lines ignored', [line('bank', '7'), line(''), line('sales', '', '7')], null],
  ])('a journal %s', (_, lines, problem) => expect(journalProblem(lines)).toBe(problem));
  it('flags bills entered twice', () => {
    const bill = (id: string, contact: string, number: string, total: number, date = '2027-01-05'): Bill =>
      ({ id, contact, number, date, total, currency: 'TTD', status: 'draft' });
    const dupes = duplicateBills([
      bill('1', 'Lumen Ltd', 'INV 77', 500), bill('2', 'lumen ltd', 'inv77', 510, '2027-01-09'),
      bill('3', 'Print Co', '', 90), bill('4', 'Print Co', '', 90), bill('5', 'Print Co', '', 90, '2027-02-01'), bill('6', 'Other', 'INV 77', 500),
    ]);
    expect([...dupes].sort()).toEqual(['1', '2', '3', '4']);
  });
});

describe('Spaces', () => {
  it.each([
    ['section/docs', 'docs'], ['section/home', 'home'], ['section/timesheets/week', 'timesheets'], ['section/all', 'all'],
    ['section/nope', 'all'], ['', 'all'], [null, 'all'],
  ])('route %s opens %s', (route, section) => expect(sectionOf(route)).toBe(section));
  it('puts open tasks first by due date, undated after, done last', () => {
    const t = (id: string, status: string, due = ''): Task => ({ id, title: id, status, due, list: '' });
    expect(orderTasks([t('a', 'done', '2027-01-01'), t('b', 'todo'), t('c', 'todo', '2027-02-01'), t('d', 'review', '2027-01-15')]).map((x) => x.id))
      .toEqual(['d', 'c', 'b', 'a']);
  });
});

describe('Wiki page trees', () => {
  const shape = (nodes: PageNode[]): unknown => nodes.map((n) => (n.children.length ? { [n.id]: shape(n.children) } : n.id));
  it('nests pages by parent in their order; orphans and loops come to the top', () => {
    const pages = [
      { id: 'b', title: 'B', parent: null, order: 2 }, { id: 'a', title: 'A', parent: null, order: 1 },
      { id: 'a2', title: 'A2', parent: 'a', order: 2 }, { id: 'a1', title: 'A1', parent: 'a', order: 1 },
      { id: 'lost', title: 'Lost', parent: 'gone', order: 0 }, { id: 'x', title: 'X', parent: 'y', order: 5 }, { id: 'y', title: 'Y', parent: 'x', order: 6 },
    ];
    expect(shape(pageTree(pages))).toEqual(['lost', { a: ['a1', 'a2'] }, 'b', 'x', 'y']);
  });
});

describe('plain rich text', () => {
  it('keeps lines as paragraph blocks and back', () => {
    const text = 'Intro\n\nSecond paragraph';
    const blocks = textToBlocks(text);
    expect(blocks).toHaveLength(3);
    expect(blocksToText(blocks)).toBe(text);
    expect(blocksToText([{ type: 'heading', content: [{ type: 'text', text: 'Big ' }, { type: 'text', text: 'title' }] }, { type: 'image' }])).toBe('Big title\n');
  });
});
