// The government forms of the company and its people, kept by the cloud:
// the forms in force, the company's facts for them, and each person's
// answers with an administrator's overrides. All but the list of forms
// name the active company.
import { cloudClient } from './cloud_client';

type Row = Record<string, unknown>;
const call = (name: string, args: Row = {}) => cloudClient.companyCall(name, args);

export const govForms = {
  current: () => cloudClient.rpc('gov_forms_current', {}),
  companyFacts: () => call('gov_form_company_facts'),
  saveCompanyFacts: (patch: Row, version: number | null) => call('gov_form_save_company_facts', { p_patch: patch, p_version: version }),
  person: (handle: string, form: string) => call('gov_form_person', { p_handle: handle, p_form: form }),
  savePerson: (handle: string, patch: Row) => call('gov_form_save_person', { p_handle: handle, p_patch: patch }),
  saveOverrides: (handle: string, form: string, patch: Row) =>
    call('gov_form_save_overrides', { p_handle: handle, p_form: form, p_patch: patch }),
};
