// The active cloud company's country (its two-letter code), read from its
// profile; null without a company, before it answers or when none is set.
// Read again when the company list changes (a finished setup changes it).
import { useEffect, useState } from 'react';
import { CompanySetupCalls } from '../cloud/company_setup';
import { cloudSession } from '../session/cloud_session';
import { useObservable } from '../session/use_observable';

const known = new Map<string, string>();

export function useCompanyCountry(): string | null {
  const cloud = useObservable(cloudSession.state);
  const org = cloud.status === 'signedIn' ? cloud.activeOrgId ?? null : null;
  const [country, setCountry] = useState<{ org: string | null; code: string | null }>(() =>
    ({ org, code: org ? known.get(org) ?? null : null }));
  useEffect(() => {
    if (!org) return;
    let live = true;
    new CompanySetupCalls(org).getProfile().then(({ profile }) => {
      const code = typeof profile.country === 'string' && profile.country.trim() !== '' ? profile.country.trim() : null;
      if (code) known.set(org, code);
      else known.delete(org);
      if (live) setCountry({ org, code });
    }, () => {
      // Without the profile the locale decides.
    });
    return () => {
      live = false;
    };
  }, [org, cloud.companies, cloud.setupDeferred]);
  if (country.org !== org) return org ? known.get(org) ?? null : null;
  return country.code;
}
