// The government forms the interface knows, and their maps, each loaded on
// first use.
import { EMPTY_FORM, type FormMap } from './form_map';

export interface FormInfo {
  id: string;
  edition: string;
  agency: string;
  title: string;
  obligation?: string;
}

export const FORMS: FormInfo[] = [
  { id: 'tt.nis.ni4', edition: '01/2009', agency: 'NIS', title: 'NI 4: Application for registration of an employed person' },
  { id: 'tt.bir.td1', edition: '2023', agency: 'BIR', title: 'TD 1: Employee declaration of income-tax allowances' },
  {
    id: 'tt.rgd.form28', edition: '2024-12', agency: 'RGD', title: 'Form 28: Annual return of a company',
    obligation: 'tt-companies-annual-return',
  },
];

const LOADERS: Record<string, () => Promise<{ default: FormMap }>> = {
  'tt.nis.ni4': () => import('./maps/tt.nis.ni4@01-2009'),
  'tt.bir.td1': () => import('./maps/tt.bir.td1@2023'),
  'tt.rgd.form28': () => import('./maps/tt.rgd.form28@2024-12'),
};

const loaded = new Map<string, Promise<FormMap>>();

// A form without a map reads as one empty page.
export function loadFormMap(id: string, loaders: Record<string, () => Promise<{ default: FormMap }>> = LOADERS): Promise<FormMap> {
  const load = loaders[id];
  if (!load) return Promise.resolve(EMPTY_FORM);
  let held = loaded.get(id);
  if (!held || loaders !== LOADERS) {
    held = load().then((m) => m.default, () => EMPTY_FORM);
    if (loaders === LOADERS) loaded.set(id, held);
  }
  return held;
}

export function formInfo(id: string): FormInfo | undefined {
  return FORMS.find((f) => f.id === id);
}
