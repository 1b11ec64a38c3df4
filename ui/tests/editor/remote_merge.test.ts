import { describe, expect, it } from 'vitest';
import { planRemote } from '../../src/editor/remote_merge';
import { listChoice, listMenu, placeholderText } from '../../src/editor/toolbar_rules';

const p = (id: string, text = id) => ({ id, type: 'paragraph', props: {}, content: [{ type: 'text', text }] });

describe('merging a remote document', () => {
  const open = [p('a'), p('b'), p('c')];
  it.each([
    ['the same document', open, open, { kind: 'none' }],
    ['one block edited', open, [p('a'), p('b', 'B!'), p('c')], { kind: 'replace', remove: ['b'], insert: [p('b', 'B!')] }],
    ['a block added in the middle', open, [p('a'), p('x'), p('b'), p('c')], { kind: 'insert', after: 'a', before: null, insert: [p('x')] }],
    ['a block added at the start', open, [p('x'), p('a'), p('b'), p('c')], { kind: 'insert', after: null, before: 'a', insert: [p('x')] }],
    ['a block added at the end', open, [p('a'), p('b'), p('c'), p('x')], { kind: 'insert', after: 'c', before: null, insert: [p('x')] }],
    ['a block removed', open, [p('a'), p('c')], { kind: 'replace', remove: ['b'], insert: [] }],
    ['every block removed', open, [], { kind: 'replace', remove: ['a', 'b', 'c'], insert: [{ type: 'paragraph' }] }],
    ['two neighbours replaced by one', open, [p('a'), p('z')], { kind: 'replace', remove: ['b', 'c'], insert: [p('z')] }],
  ])('%s', (_, base, next, plan) => {
    expect(planRemote(open, base, next)).toEqual(plan);
  });

  it('replaces the whole document when the sender started from something else', () => {
    expect(planRemote(open, [p('a'), p('c'), p('b')], [p('q')])).toEqual({ kind: 'replaceAll', blocks: [p('q')] });
    expect(planRemote(open, [p('a'), p('b')], [p('q')])).toEqual({ kind: 'replaceAll', blocks: [p('q')] });
    expect(planRemote(open, [p('x'), p('y'), p('z')], [])).toEqual({ kind: 'replaceAll', blocks: [{ type: 'paragraph' }] });
  });

  it('does not let prefix and suffix overlap on repeated blocks', () => {
    const twice = [p('a'), p('a2', 'a'), p('c')];
    expect(planRemote(twice, twice, [p('a'), p('c')])).toEqual({ kind: 'replace', remove: ['a2'], insert: [] });
  });
});

describe('toolbar rules', () => {
  it.each([
    [undefined, 'bulletListItem', 'bulletListItem'],
    ['paragraph', 'bulletListItem', 'bulletListItem'],
    ['bulletListItem', 'bulletListItem', 'paragraph'],
    ['bulletListItem', 'checkListItem', 'checkListItem'],
  ])('a first block of %j choosing %s becomes %s', (first, chosen, result) => {
    expect(listChoice(first, chosen)).toBe(result);
  });
  it('lists only the list types of the schema', () => {
    expect(listMenu(new Set(['paragraph', 'numberedListItem', 'bulletListItem'])).map((l) => l.label)).toEqual(['Bulleted list', 'Numbered list']);
  });
  it.each([[undefined, null], ['', null], ['   ', null], ['  Write…  ', 'Write…']])('the placeholder %j shows %j', (given, shown) => {
    expect(placeholderText(given)).toBe(shown);
  });
});
