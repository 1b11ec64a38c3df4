import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import { EMPTY_FORM, fieldText, itemBoxes, type FormItem, type FormMap } from '../../src/forms/form_map';
import { FORMS, loadFormMap } from '../../src/forms/form_registry';
import { FormPages, FormPreview } from '../../src/forms/FormPreview';

afterEach(cleanup);

const base = { key: 'k', page: 1, y: 100 };
const at = (item: FormItem) => itemBoxes([item]).map((b) => [b.id, b.left, b.top, b.width, b.height]);

describe('where a form map puts its boxes', () => {
  it.each<[string, FormItem, unknown[]]>([
    ['a text box at its left edge', { ...base, id: 't', kind: 'text', x: 50, w: 80 }, [['t', 50, 93, 80, 14]]],
    ['a text box 120 wide when it has no width', { ...base, id: 't', kind: 'text', x: 50 }, [['t', 50, 93, 120, 14]]],
    ['a centred text box', { ...base, id: 't', kind: 'text', x: 300, w: 100, align: 'center' }, [['t', 250, 93, 100, 14]]],
    ['a right-aligned text box', { ...base, id: 't', kind: 'text', x: 300, w: 100, align: 'right' }, [['t', 200, 93, 100, 14]]],
    ['a comb by its pitch', { ...base, id: 'c', kind: 'comb', x: 10, cells: 3, pitch: 20 },
      [['c[0]', 10, 93, 20, 14], ['c[1]', 30, 93, 20, 14], ['c[2]', 50, 93, 20, 14]]],
    ['a comb with the pitch of 14 when it has none', { ...base, id: 'c', kind: 'comb', x: 0, cells: 2 }, [['c[0]', 0, 93, 14, 14], ['c[1]', 14, 93, 14, 14]]],
    ['a comb at its listed centres, not by the pitch', { ...base, id: 'c', kind: 'comb', x: 0, cells: 3, pitch: 10, boxes: [100, 140, 200] },
      [['c[0]', 95, 93, 10, 14], ['c[1]', 135, 93, 10, 14], ['c[2]', 195, 93, 10, 14]]],
    ['a comb with skipped cells', { ...base, id: 'c', kind: 'comb', x: 0, cells: 4, pitch: 10, skip: [1, 2] },
      [['c[0]', 0, 93, 10, 14], ['c[3]', 30, 93, 10, 14]]],
    ['a check box centred on its point', { ...base, id: 'x', kind: 'check', x: 40, when: 'M' }, [['x', 35, 95, 10, 10]]],
    ['a repeat without rows, as one row', { ...base, id: 'r', kind: 'repeat', x: 0, rowHeight: 20, items: [
      { id: 'n', key: 'name', page: 1, kind: 'text', x: 10, y: 0, w: 50 }] }, [['r[0].n', 10, 93, 50, 14]]],
    ['a repeat of three rows, each a row height lower', { ...base, id: 'r', kind: 'repeat', x: 0, rows: 3, rowHeight: 20, items: [
      { id: 'n', key: 'name', page: 1, kind: 'text', x: 10, y: 5, w: 50 }] },
      [['r[0].n', 10, 98, 50, 14], ['r[1].n', 10, 118, 50, 14], ['r[2].n', 10, 138, 50, 14]]],
  ])('draws %s', (_name, item, boxes) => expect(at(item)).toEqual(boxes));
});

describe('what a form map writes', () => {
  const record = {
    person: { surname: 'de Souza', sex: 'F', date_of_birth: '1991-03-07', national_id: '19910307-042', home_address: { street: '4 Ariapita Ave' } },
    employment: { salary_annual: 184500 },
  };
  const item = (over: Record<string, unknown>): FormItem => ({ id: 'i', page: 1, kind: 'text', x: 0, y: 0, key: 'person.surname', ...over } as FormItem);
  it.each<[string, Record<string, unknown>, string | null]>([
    ['a value by its dotted key', { key: 'person.home_address.street' }, '4 Ariapita Ave'],
    ['a value in upper case', { transform: { upper: true } }, 'DE SOUZA'],
    ['a date as DD/MM/YYYY', { key: 'person.date_of_birth', transform: { date: 'DD/MM/YYYY' } }, '07/03/1991'],
    ['a date as DD/MM/YY', { key: 'person.date_of_birth', transform: { date: 'DD/MM/YY' } }, '07/03/91'],
    ['a date as YYYYMMDD', { key: 'person.date_of_birth', transform: { date: 'YYYYMMDD' } }, '19910307'],
    ['money', { key: 'employment.salary_annual', transform: { money: true } }, '184,500.00'],
    ['the digits only', { key: 'person.national_id', transform: { digits: true } }, '19910307042'],
    ['the last digits', { key: 'person.national_id', transform: { digits: true, last: 3 } }, '042'],
    ['a constant', { transform: { constant: 'FORM 28' } }, 'FORM 28'],
    ['a missing value as nothing', { key: 'person.maiden_name' }, ''],
    ['an item whose condition holds', { if: { key: 'person.sex', equals: 'F' } }, 'de Souza'],
    ['an item whose condition fails', { if: { key: 'person.sex', equals: 'M' } }, null],
    ['a ticked check', { kind: 'check', key: 'person.sex', when: 'F' }, 'X'],
    ['a check with its own mark', { kind: 'check', key: 'person.sex', when: 'F', mark: '✓' }, '✓'],
    ['an unticked check', { kind: 'check', key: 'person.sex', when: 'M' }, ''],
  ])('writes %s', (_name, over, text) => expect(fieldText(item(over), record)).toBe(text));
});

describe('the three form maps', () => {
  it.each(FORMS.map((f) => [f.id]))('%s loads on first use, with every box on one of its pages', async (id) => {
    const map = await loadFormMap(id);
    expect(map.format).toBe(1);
    expect(map.items.length).toBeGreaterThan(5);
    for (const box of itemBoxes(map.items)) {
      const page = map.pages[box.page - 1];
      expect(page, `${id} ${box.id}`).toBeDefined();
      expect(box.left, `${id} ${box.id}`).toBeGreaterThanOrEqual(0);
      expect(box.top, `${id} ${box.id}`).toBeGreaterThanOrEqual(0);
      expect(box.left + box.width, `${id} ${box.id}`).toBeLessThanOrEqual(page!.w);
      expect(box.top + box.height, `${id} ${box.id}`).toBeLessThanOrEqual(page!.h);
    }
  });

  it('gives each form its page sizes', async () => {
    const sizes = async (id: string) => (await loadFormMap(id)).pages.map((p) => `${p.w}x${p.h}`);
    expect(await sizes('tt.bir.td1')).toEqual(['612x1008']);
    expect(await sizes('tt.nis.ni4')).toEqual(['595x842']);
    expect((await sizes('tt.rgd.form28')).at(-1)).toBe('595x842');
    expect((await sizes('tt.rgd.form28'))[0]).toBe('792x612');
  });

  it('reads a form without a map as one empty page', async () => {
    expect(await loadFormMap('tt.nope')).toEqual(EMPTY_FORM);
    expect(await loadFormMap('tt.nis.ni4', { 'tt.nis.ni4': () => Promise.reject(new Error('chunk failed')) })).toEqual(EMPTY_FORM);
  });
});

describe('form preview pages', () => {
  const map: FormMap = {
    format: 1, pages: [{ w: 595, h: 842 }, { w: 792, h: 612 }],
    items: [
      { id: 'surname', key: 'person.surname', page: 1, kind: 'text', x: 60, y: 150, w: 200 },
      { id: 'sex', key: 'person.sex', page: 2, kind: 'check', x: 100, y: 100, when: 'M' },
    ],
  };
  it('draws each page at its size with its heading and a labelled box per item', () => {
    render(<FormPages title="NI 4" map={map} />);
    const pages = screen.getAllByRole('region');
    expect(pages.map((p) => [p.style.width, p.style.height])).toEqual([['595px', '842px'], ['792px', '612px']]);
    expect(within(pages[0]!).getByText('NI 4')).toBeTruthy();
    expect(within(pages[0]!).getByText('Preview — not for filing')).toBeTruthy();
    expect(within(pages[1]!).getByText('Page 2 of 2')).toBeTruthy();
    const box = pages[0]!.querySelector('[data-item="surname"]') as HTMLElement;
    expect([box.style.left, box.style.top, box.style.width, box.textContent]).toEqual(['60px', '143px', '200px', 'surname']);
    expect(pages[1]!.querySelector('[data-item="sex"]')).not.toBeNull();
  });

  it('loads a form by its id and heads it with the registry\u2019s title', async () => {
    render(<FormPreview formId="tt.rgd.form28" />);
    expect(await screen.findByRole('region', { name: /^Form 28: Annual return of a company \(RGD, 2024-12\), page 1$/ })).toBeTruthy();
    expect(screen.getAllByRole('region')).toHaveLength(2);
    expect(document.querySelector('[data-item="directors[5].name"]')).not.toBeNull();
  });
});
