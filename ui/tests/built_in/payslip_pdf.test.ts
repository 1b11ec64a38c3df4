// The hr chip's payslip PDFs, read back by poppler's pdftotext: a slip that
// the tool cannot read, or reads differently, is a slip nobody can open.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { payslipRows, readEmployee, slipFor } from '../../../chips/hr/ui';
import { payslipPdf, wrap } from '../../../chips/hr/payslip_pdf';
import { DEFAULT_RATES } from '../../../chips/hr/payroll/rates';
import { ratesNote } from '../../../chips/hr/payroll/payslip';

function havePdftotext(): boolean {
  try {
    execFileSync('pdftotext', ['-v'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const present = havePdftotext();
if (!present) {
  if (process.env.CI === 'true') throw new Error('pdftotext is missing (Debian package poppler-utils; scripts/setup installs it)');
  console.log('skipped payslip PDF tests: pdftotext is missing (Debian package poppler-utils)');
}

function textOf(bytes: Uint8Array): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-slip-'));
  try {
    const file = path.join(dir, 'slip.pdf');
    fs.writeFileSync(file, bytes);
    return execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe.skipIf(!present)('payslip PDFs', () => {
  it('hold the worked example\u2019s lines as pdftotext reads them', () => {
    const r = slipFor(readEmployee({ handle: 'ana', pay: { salary: 20000 } }), DEFAULT_RATES, 2027, 1);
    const rows = payslipRows(r, { grossCents: 4_000_000, payeCents: 599_292 });
    const text = textOf(payslipPdf('Ana Silva', 'February 2027', 'NIS •••678 · Republic Bank ···· 4321', rows, ratesNote(DEFAULT_RATES, r.weeks)));
    const line = (label: string) => text.split('\n').find((l) => l.trimStart().startsWith(label))?.replace(/\s+/g, ' ').trim();
    expect(line('Base salary')).toBe('Base salary TTD 20,000.00');
    expect(line('NIS (employee)')).toBe('NIS (employee) -TTD 678.00 class XVI · 4 contribution weeks');
    expect(line('PAYE (income tax)')).toBe('PAYE (income tax) -TTD 2,996.46');
    expect(line('Health Surcharge')).toBe('Health Surcharge -TTD 33.00 4 contribution weeks');
    expect(line('Net pay')).toBe('Net pay TTD 16,292.54');
    expect(line('Year to date: PAYE')).toBe('Year to date: PAYE TTD 5,992.92');
    expect(text).toContain('NIS •••678 · Republic Bank ···· 4321');
    expect(text).toContain('PAYE 25% on chargeable <= $1,000,000');
  });

  it('escapes what PDF strings hold specially', () => {
    const text = textOf(payslipPdf('O\u2019Neil (contract) \\ temp', 'March 2027', '', [{ label: 'Base salary', amount: 'TTD 1.00' }], ''));
    expect(text).toContain('O’Neil (contract) \\ temp');
  });
});

describe('note wrapping', () => {
  it('breaks at spaces within the width', () => {
    expect(wrap('one two three four', 9)).toEqual(['one two', 'three', 'four']);
    expect(wrap('', 10)).toEqual([]);
  });
});
