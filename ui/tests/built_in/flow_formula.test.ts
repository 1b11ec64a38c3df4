// The flow chip's formula language: what it computes, in which order, and
// the errors it gives for what it cannot read or compute.
import { describe, expect, it } from 'vitest';
import { dayOf, evaluate, FormulaError, parseFormula, valueText, type Value } from '../../../chips/flow/formula';

const FIELDS: Record<string, Value> = {
  estimate: 8, rate: 45.5, spent: 500, budget: 400, start: dayOf('2027-01-28'), due: dayOf('2027-03-01'), title: 'Rig the dragon',
  blank: null, done: true,
};
const TODAY = dayOf('2027-02-10')!;
const known = (n: string) => n.toLowerCase() in FIELDS;
const run = (src: string) => valueText(evaluate(parseFormula(src, known), (n) => FIELDS[n.toLowerCase()]!, TODAY));
const failure = (src: string, phase: 'parse' | 'eval') => {
  try {
    const tree = parseFormula(src, known);
    if (phase === 'parse') return 'parsed';
    evaluate(tree, (n) => FIELDS[n.toLowerCase()]!, TODAY);
    return 'evaluated';
  } catch (e) {
    expect(e).toBeInstanceOf(FormulaError);
    return (e as Error).message;
  }
};

describe('formula values', () => {
  it.each([
    ['precedence: * before +', '1 + 2 * 3', '7'],
    ['parentheses', '(1 + 2) * 3', '9'],
    ['left to right for - and /', '20 - 4 - 6 / 2 / 3', '15'],
    ['^ from the right, above unary minus', '-2 ^ 2 + 2 ^ 3 ^ 2', '508'],
    ['unary minus of a group', '-(3 - 5)', '2'],
    ['fields by name in any case', '{Estimate} * {RATE}', '364'],
    ['comparisons below arithmetic', '{spent} > {budget} * 1.2', 'Yes'],
    ['IF picks a branch', 'IF({Spent} > {Budget}, "Over by " & ({Spent} - {Budget}), "OK")', 'Over by 100'],
    ['IF evaluates only the branch it takes', 'IF(TRUE, 1, 1 / 0)', '1'],
    ['AND, OR, NOT', 'AND({done}, OR(1 > 2, NOT(FALSE)))', 'Yes'],
    ['text compares without case', '"abc" = "ABC"', 'Yes'],
    ['<> is !=', '3 <> 4', 'Yes'],
    ['ROUND with places', 'ROUND({rate} / 3, 2)', '15.17'],
    ['MIN and MAX', 'MAX(3, {estimate}, 5) - MIN(4, 2)', '6'],
    ['ABS', 'ABS(2 - 9)', '7'],
    ['quotes doubled in text', '"say ""hi"""', 'say "hi"'],
    ['& joins numbers and text', '"#" & 12 & "-" & {title}', '#12-Rig the dragon'],
  ])('%s', (_, src, want) => expect(run(src)).toBe(want));

  it.each([
    ['days between two dates', 'DAYS({due}, {start})', '32'],
    ['date minus date in days, across February', '{due} - {start}', '32'],
    ['a date moved by days', '{start} + 14', '2027-02-11'],
    ['days may be added on the left', '7 + {start}', '2027-02-04'],
    ['a date moved back', '{due} - 1', '2027-02-28'],
    ['days left from today', 'DAYS({due}, TODAY())', '19'],
    ['overdue test', 'IF(TODAY() > {due}, "late", "on time")', 'on time'],
    ['DATE builds a day, leap years known', 'DATE(2028, 3, 1) - DATE(2028, 2, 1)', '29'],
    ['dates compare', '{start} < {due}', 'Yes'],
  ])('dates: %s', (_, src, want) => expect(run(src)).toBe(want));

  it.each([
    ['arithmetic on an empty field is empty', '{blank} + 1', ''],
    ['& reads an empty field as nothing', '"[" & {blank} & "]"', '[]'],
    ['an empty field tests false', 'IF({blank}, "set", "unset")', 'unset'],
    ['an empty field equals empty text', '{blank} = ""', 'Yes'],
    ['ordering with an empty field is empty', '{blank} < 3', ''],
    ['DAYS of an empty date is empty', 'DAYS({blank}, {start})', ''],
  ])('empty: %s', (_, src, want) => expect(run(src)).toBe(want));
});

describe('formula errors', () => {
  it.each([
    ['', 'The formula is empty'],
    ['1 +', 'The formula ends too soon'],
    ['IF(1, 2,', 'The formula ends too soon'],
    ['(1 + 2', 'Expected ")" but found the end of the formula'],
    ['1 2', 'Unexpected "2" at position 3'],
    ['{Nope} * 2', 'Unknown field {Nope}'],
    ['{estimate', 'Field name opened at position 1 is not closed'],
    ['{} + 1', 'Empty field name at position 1'],
    ['"open', 'Text opened at position 1 is not closed'],
    ['EVAL("1")', 'Unknown function EVAL'],
    ['IF(1, 2)', 'IF takes 3 arguments, not 2'],
    ['ROUND()', 'ROUND takes 1 or 2 arguments, not 0'],
    ['1 < 2 < 3', 'Comparisons cannot be chained: use AND() (position 7)'],
    ['3 # 4', 'Unexpected "#" at position 3'],
    ['alert(1)', 'Unknown function ALERT'],
    ['constructor', 'Unknown function CONSTRUCTOR'],
  ])('%j does not parse: %s', (src, message) => expect(failure(src, 'parse')).toBe(message));

  it.each([
    ['{estimate} / 0', 'Division by zero'],
    ['{title} * 2', '"*" cannot take text and a number'],
    ['{start} + {due}', '"+" cannot take a date and a date'],
    ['{start} < 3', 'Cannot compare a date with a number'],
    ['DAYS({start}, 3)', 'DAYS needs two dates, not a date and a number'],
    ['-{title}', 'Minus needs a number, not text'],
    ['10 ^ 400', 'The power is out of range'],
  ])('%j fails as it runs: %s', (src, message) => expect(failure(src, 'eval')).toBe(message));
});
