// The hr chip's rules behind its new screens: the team timeline's placing
// of requests across weeks, letters filled from templates, the employee
// file's form, and where the letterhead goes on a page.
import { describe, expect, it } from 'vitest';
import { timeline, type TimelineRequest } from '../../../chips/hr/timeline';
import { fillLetter, letterValues, longDate } from '../../../chips/hr/letters';
import { formOf, recordOf } from '../../../chips/hr/employee_file';
import { jpegInfo, letterheadLayout, printableLetter, readLetterhead } from '../../../chips/hr/letterhead';
import { mondayOf } from '../../../chips/hr/days';

const req = (id: string, person: string, from: string, to: string, status = 'approved', kind = 'leave'): TimelineRequest => ({ id, person, kind, from, to, status });

describe('the team timeline', () => {
  // 2027-03-01 is a Monday in ISO week 9; 2027-03-08 starts week 10.
  const requests = [
    req('a1', 'ana', '2027-03-04', '2027-03-09'),
    req('a2', 'ana', '2027-03-05', '2027-03-05', 'approved', 'wfh'),
    req('a3', 'ana', '2027-03-08', '2027-03-08', 'pending'),
    req('b1', 'bo', '2027-03-02', '2027-03-03', 'pending'),
    req('b2', 'bo', '2027-03-03', '2027-03-03', 'approved', 'wfh'),
    req('b3', 'bo', '2027-03-10', '2027-03-10', 'declined'),
    req('c1', 'cy', '2027-03-15', '2027-03-17'),
  ];
  const holidays = [{ date: '2027-03-09', name: 'Spiritual Baptist Liberation Day' }];
  const t = timeline(['ana', 'bo', 'cy'], requests, holidays, new Set(['2027-W10']), '2027-03-03', 2);
  const cell = (person: string, date: string) => t.rows.find((r) => r.person === person)!.cells.find((c) => c.date === date)!;

  it('starts on the Monday and lays out whole weeks, marking weekends, holidays and blackout weeks', () => {
    expect(t.days).toHaveLength(14);
    expect(t.days[0]!.date).toBe('2027-03-01');
    expect(t.days.filter((d) => d.weekend).map((d) => d.date)).toEqual(['2027-03-06', '2027-03-07', '2027-03-13', '2027-03-14']);
    expect(t.days.filter((d) => d.blackout).map((d) => d.date)).toEqual(['2027-03-08', '2027-03-09', '2027-03-10', '2027-03-11', '2027-03-12', '2027-03-13', '2027-03-14']);
    expect(t.days.find((d) => d.date === '2027-03-09')!.holiday).toBe('Spiritual Baptist Liberation Day');
    // A request outside the range draws nothing.
    expect(t.rows.find((r) => r.person === 'cy')!.cells.every((c) => c.kind !== 'off')).toBe(true);
  });

  it.each([
    ['time off before the weekend', 'ana', '2027-03-04', { kind: 'off', request: 'a1', pending: false, clash: false, inBlackout: false }],
    ['time off over work from home, as a clash', 'ana', '2027-03-05', { kind: 'off', request: 'a1', clash: true }],
    ['the weekend inside a request', 'ana', '2027-03-06', { kind: 'weekend', request: null }],
    ['an approved request over a waiting one, in a blackout week', 'ana', '2027-03-08', { kind: 'off', request: 'a1', clash: true, inBlackout: true }],
    ['a public holiday inside a request', 'ana', '2027-03-09', { kind: 'holiday', request: null }],
    ['a request that carried on into the next week ends', 'ana', '2027-03-10', { kind: 'in', request: null }],
    ['a waiting request', 'bo', '2027-03-02', { kind: 'off', request: 'b1', pending: true, clash: false }],
    ['waiting time off still over approved work from home', 'bo', '2027-03-03', { kind: 'off', request: 'b1', pending: true, clash: true }],
    ['a declined request', 'bo', '2027-03-10', { kind: 'in', request: null }],
  ])('shows %s', (_, person, date, expected) => {
    expect(cell(person, date)).toMatchObject(expected);
  });

  it('counts working days off per person, not weekends or holidays', () => {
    expect(t.rows.map((r) => [r.person, r.offDays])).toEqual([['ana', 3], ['bo', 2], ['cy', 0]]);
  });

  it.each([['2027-03-07', '2027-03-01'], ['2027-03-01', '2027-03-01'], ['2027-01-01', '2026-12-28'], ['nonsense', '']])('takes the week of %s from %s', (day, monday) => {
    expect(mondayOf(day)).toBe(monday);
  });
});

describe('letters from templates', () => {
  const employee = { name: 'Ana Silva', title: 'Lighting artist', team: 'Art', startDate: '2024-02-05', pay: { salary: 18500 }, address: ['12 Frederick St', 'Port of Spain'] };
  const values = letterValues(employee, { name: 'Tarn Studio Ltd' }, '2027-03-01');

  it('reads the employee\u2019s record into the fields', () => {
    expect(values).toEqual({
      'employee.name': 'Ana Silva', 'employee.title': 'Lighting artist', 'employee.team': 'Art', 'employee.startDate': '5 February 2024',
      'employee.salary': 'TTD 18,500.00', 'employee.address': '12 Frederick St, Port of Spain', 'company.name': 'Tarn Studio Ltd', today: '1 March 2027',
    });
  });

  it.each([
    ['every field known and present', 'Dear {{employee.name}}, {{ company.name }} employs you as {{employee.title}} since {{employee.startDate}}.',
      {}, 'Dear Ana Silva, Tarn Studio Ltd employs you as Lighting artist since 5 February 2024.', [], []],
    ['a missing field named once and kept as its placeholder', '{{employee.name}} {{employee.title}} / {{employee.title}}',
      { 'employee.title': '  ' }, 'Ana Silva {{employee.title}} / {{employee.title}}', ['employee.title'], []],
    ['a value filled by hand', 'Salary {{employee.salary}}', { 'employee.salary': 'TTD 20,000.00' }, 'Salary TTD 20,000.00', [], []],
    ['unknown fields left alone', 'Ref {{employee.nis}} {{}}', {}, 'Ref {{employee.nis}} {{}}', [], ['employee.nis', '']],
  ])('%s', (_, body, overrides, text, missing, unknown) => {
    const given = { ...values, ...Object.fromEntries(Object.entries(overrides).filter(([k]) => k === 'employee.title')) };
    const byHand = Object.fromEntries(Object.entries(overrides).filter(([k]) => k !== 'employee.title'));
    expect(fillLetter(body, given, byHand)).toEqual({ text, missing, unknown });
  });

  it('leaves empty what the record lacks', () => {
    const bare = letterValues({ name: 'Bo' }, { name: '' }, '2027-13-01');
    expect(fillLetter('{{company.name}} {{employee.startDate}} {{employee.salary}} {{today}}', bare).missing)
      .toEqual(['company.name', 'employee.startDate', 'employee.salary']);
    expect(longDate('2027-13-01')).toBe('2027-13-01');
  });
});

describe('the employee file form', () => {
  const stored = { name: 'Ana Silva', address: ['12 Frederick St', 'Port of Spain'], pay: { salary: 18500, custom: [{ type: 'earn', amt: 100 }] }, revision: 4 };

  it('reads the record into texts and back, keeping pay lines it does not edit', () => {
    const form = formOf(stored);
    expect(form).toMatchObject({ name: 'Ana Silva', address: '12 Frederick St\nPort of Spain', salary: '18500', td1: '' });
    const { patch, problems } = recordOf({ ...form, salary: '19,000', title: ' Lead ' }, stored);
    expect(problems).toEqual([]);
    expect(patch).toMatchObject({ name: 'Ana Silva', title: 'Lead', address: ['12 Frederick St', 'Port of Spain'], pay: { salary: 19000, td1: 0, group: 0, custom: [{ type: 'earn', amt: 100 }] } });
  });

  it.each([
    ['no name', { name: ' ' }, ['name']],
    ['a negative or unreadable amount', { salary: '-5', td1: 'lots' }, ['salary', 'td1']],
    ['a day that does not exist', { startDate: '2027-02-30' }, ['startDate']],
    ['a date in another layout', { startDate: '01/03/2027' }, ['startDate']],
  ])('refuses %s', (_, change, keys) => {
    expect(recordOf({ ...formOf(stored), ...change }, stored).problems.map((p) => p.key)).toEqual(keys);
  });
});

describe('the letterhead\u2019s layout', () => {
  const full = readLetterhead({ name: ' Tarn Studio Ltd ', address: '12 Frederick St\n\nPort of Spain\nTrinidad\nW.I.\nExtra line', contact: 'hello@tarn.tt', logo: 'data:image/jpeg;base64,/9j/' });

  it('keeps up to four address lines and only a JPEG logo', () => {
    expect(full.address).toEqual(['12 Frederick St', 'Port of Spain', 'Trinidad', 'W.I.']);
    expect(readLetterhead({ name: 'X', logo: 'data:image/png;base64,iVBO' }).logo).toBe('');
  });

  it.each([
    ['a wide logo held to the width', { width: 600, height: 100 }, { x: 56, y: 40, w: 140, h: 23.33 }, 210],
    ['a tall logo held to the height', { width: 100, height: 200 }, { x: 56, y: 40, w: 24, h: 48 }, 94],
  ])('places %s and the text beside it', (_, size, box, textX) => {
    const layout = letterheadLayout(full, { ...size, components: 3 });
    expect(layout.logo).toEqual(box);
    expect(layout.lines.map((l) => [l.text, l.x, l.y, l.size, l.bold])).toEqual([
      ['Tarn Studio Ltd', textX, 54, 14, true], ['12 Frederick St', textX, 70, 9, false], ['Port of Spain', textX, 81, 9, false],
      ['Trinidad', textX, 92, 9, false], ['W.I.', textX, 103, 9, false], ['hello@tarn.tt', textX, 114, 9, false],
    ]);
    expect(layout.ruleY).toBe(125);
    expect(layout.bodyTop).toBe(153);
  });

  it('without a readable logo sets the text at the margin; without anything takes no room', () => {
    const layout = letterheadLayout(readLetterhead({ name: 'Tarn' }), null);
    expect(layout.logo).toBeNull();
    expect(layout.lines).toEqual([{ text: 'Tarn', x: 56, y: 54, size: 14, bold: true }]);
    expect(layout.ruleY).toBe(70);
    expect(letterheadLayout(readLetterhead({}), null)).toEqual({ logo: null, lines: [], ruleY: 0, bodyTop: 56 });
    // A logo below the text pushes the rule down.
    const short = letterheadLayout(readLetterhead({ name: 'Tarn', logo: 'data:image/jpeg;base64,AA' }), { width: 48, height: 48, components: 1 });
    expect(short.ruleY).toBe(40 + 48 + 6);
  });

  it.each([
    ['not a JPEG', [0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0, 0, 0, 0, 0], null],
    ['a JPEG cut short', [0xff, 0xd8, 0xff, 0xe0, 0, 16], null],
  ])('reads no size from %s', (_, bytes, info) => {
    expect(jpegInfo(new Uint8Array(bytes))).toEqual(info);
  });
});

describe('the printed letter', () => {
  it('sets the letterhead over the paragraphs, with the texts escaped', () => {
    const html = printableLetter(readLetterhead({ name: 'Tarn & Co <Ltd>', address: ['12 Frederick St'], logo: 'data:image/jpeg;base64,/9j/' }),
      'Confirmation', 'Dear Ana,\n\nYou <b>work</b> here.\nSince 2024.');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.title).toBe('Confirmation');
    expect(doc.querySelector('header strong')!.textContent).toBe('Tarn & Co <Ltd>');
    expect(doc.querySelector('header img')!.getAttribute('src')).toBe('data:image/jpeg;base64,/9j/');
    expect([...doc.querySelectorAll('body > p')].map((p) => p.innerHTML)).toEqual(['Dear Ana,', 'You &lt;b&gt;work&lt;/b&gt; here.<br>Since 2024.']);
    expect(doc.querySelector('b')).toBeNull();
  });

  it('without a letterhead is the letter alone', () => {
    const doc = new DOMParser().parseFromString(printableLetter(readLetterhead({}), 'Letter', 'Hello'), 'text/html');
    expect(doc.querySelector('header')).toBeNull();
    expect(doc.body.textContent).toBe('Hello');
  });
});
