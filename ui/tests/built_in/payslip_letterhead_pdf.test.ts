// Payslips on the company's letterhead, read back by poppler: the name and
// address above the slip as pdftotext reads them, and the logo as a JPEG
// that pdfimages finds at the size ffmpeg or ImageMagick made it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { payslipRows, readEmployee, slipFor } from '../../../chips/hr/ui';
import { payslipPdf } from '../../../chips/hr/payslip_pdf';
import { jpegInfo, readLetterhead } from '../../../chips/hr/letterhead';
import { DEFAULT_RATES } from '../../../chips/hr/payroll/rates';
import { ratesNote } from '../../../chips/hr/payroll/payslip';

function have(tool: string, arg: string): boolean {
  try {
    execFileSync(tool, [arg], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const present = have('pdftotext', '-v') && have('pdfimages', '-v') && have('ffmpeg', '-version') && have('convert', '-version');
if (!present) {
  if (process.env.CI === 'true') throw new Error('pdftotext, pdfimages, ffmpeg or convert is missing (Debian packages poppler-utils, ffmpeg and imagemagick; scripts/setup installs them)');
  console.log('skipped payslip letterhead tests: pdftotext, pdfimages, ffmpeg or convert is missing (Debian packages poppler-utils, ffmpeg, imagemagick)');
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-letterhead-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

// A logo of `size`: ffmpeg's colour test card, or ImageMagick's grey
// gradient (ffmpeg's JPEG encoder writes colour only).
function logo(size: string, grey: boolean): string {
  const file = path.join(dir, `logo-${size}-${String(grey)}.jpg`);
  if (grey) execFileSync('convert', ['-size', size, 'gradient:', '-colorspace', 'Gray', file]);
  else execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}`, '-frames:v', '1', '-pix_fmt', 'yuvj420p', file]);
  return `data:image/jpeg;base64,${fs.readFileSync(file).toString('base64')}`;
}

function slip(letterhead?: ReturnType<typeof readLetterhead>): string {
  const r = slipFor(readEmployee({ handle: 'ana', pay: { salary: 20000 } }), DEFAULT_RATES, 2027, 1);
  const rows = payslipRows(r, { grossCents: 4_000_000, payeCents: 599_292 });
  const file = path.join(dir, `slip-${Math.random().toString(36).slice(2)}.pdf`);
  fs.writeFileSync(file, payslipPdf('Ana Silva', 'February 2027', 'NIS •••678', rows, ratesNote(DEFAULT_RATES, r.weeks), letterhead));
  return file;
}

const text = (file: string) => execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' });
// pdfimages -list: a header of two lines, then one line per image.
const images = (file: string) => execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2)
  .map((l) => l.trim().split(/\s+/)).map((c) => ({ width: Number(c[3]), height: Number(c[4]), color: c[5], comp: Number(c[6]), enc: c[8] }));

describe.skipIf(!present)('payslips on the letterhead', () => {
  it.each([
    ['a colour logo', '320x120', false, 'rgb', 3],
    ['a grey logo', '96x96', true, 'gray', 1],
  ])('carry the company above the slip with %s', (_, size, grey, color, comp) => {
    const src = logo(size, grey);
    const [w, h] = size.split('x').map(Number);
    const bytes = Uint8Array.from(Buffer.from(src.split(',')[1]!, 'base64'));
    expect(jpegInfo(bytes)).toEqual({ width: w, height: h, components: comp });
    const file = slip(readLetterhead({ name: 'Tarn Studio Ltd', address: '12 Frederick St\nPort of Spain', contact: 'hello@tarn.tt', logo: src }));
    const lines = text(file).split('\n').map((l) => l.trim()).filter(Boolean);
    expect(lines.slice(0, 5)).toEqual(['Tarn Studio Ltd', '12 Frederick St', 'Port of Spain', 'hello@tarn.tt', 'Payslip']);
    expect(lines).toContain('Ana Silva');
    expect(lines.find((l) => l.startsWith('Net pay'))!.replace(/\s+/g, ' ')).toBe('Net pay TTD 16,292.54');
    expect(images(file)).toEqual([{ width: w, height: h, color, comp, enc: 'jpeg' }]);
  });

  it('without a letterhead, or with an empty one, is the plain slip', () => {
    for (const file of [slip(), slip(readLetterhead({ name: '  ', address: '' }))]) {
      expect(text(file).trimStart().startsWith('Payslip')).toBe(true);
      expect(images(file)).toEqual([]);
    }
  });

  it('with a name only has no image', () => {
    const file = slip(readLetterhead({ name: 'Tarn Studio Ltd', logo: 'data:image/jpeg;base64,AAAA' }));
    expect(text(file).trimStart().split('\n')[0]!.trim()).toBe('Tarn Studio Ltd');
    expect(images(file)).toEqual([]);
  });
});
