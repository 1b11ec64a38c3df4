// The company's letterhead as the cloud keeps it, printed for chips: its
// name and address lines and the addresses of its header, footer and page
// images; and the way to the settings where it is changed.
import { cloudClient } from '../../cloud/cloud_client';
import { companyImages, isCompanyImagePath } from '../../cloud/company_images';
import { currentMode } from '../../server/mode';
import { openCore } from '../../shell/open_core';

export interface PrintedLetterhead {
  name: string;
  lines: string[];
  headerUrl: string | null;
  footerUrl: string | null;
  pageUrl: string | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

async function imageUrl(path: unknown): Promise<string | null> {
  if (!isCompanyImagePath(path)) return null;
  return (await companyImages.urlFor(path)) ?? null;
}

export async function printLetterhead(record: Record<string, unknown>): Promise<PrintedLetterhead> {
  const address = Array.isArray(record.address) ? record.address.map(text) : text(record.address).split('\n');
  const lines = [...address, text(record.phone), text(record.email), text(record.website), text(record.registration)]
    .map((l) => l.trim()).filter((l) => l !== '');
  const [headerUrl, footerUrl, pageUrl] = await Promise.all([
    imageUrl(record.headerPath), imageUrl(record.footerPath), imageUrl(record.pagePath),
  ]);
  return { name: text(record.name) || text(record.legalName), lines, headerUrl, footerUrl, pageUrl };
}

export const company = {
  // Null outside cloud mode and when the company keeps no letterhead.
  letterhead: async (): Promise<PrintedLetterhead | null> => {
    if (currentMode() !== 'cloud') return null;
    const record = await cloudClient.companyCall<unknown>('company_letterhead');
    if (!record || typeof record !== 'object' || Array.isArray(record)) return null;
    return printLetterhead(record as Record<string, unknown>);
  },
  openLetterheadSettings: (): true => {
    openCore('companyAdmin', 'organisation/details');
    return true;
  },
};
