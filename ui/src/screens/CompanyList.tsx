// The companies a user can open, one row each; a row opens its company.
import { PlainButton } from '../ui/plain_controls';
import type { Company } from '../session/cloud_session';

export function CompanyList({ companies, onChoose, label }: {
  companies: Company[];
  onChoose: (orgId: string) => void;
  label?: string;
}) {
  return (
    <ul className="company-list" aria-label={label}>
      {companies.map((c) => (
        <li key={c.org_id}>
          <PlainButton className="company-row" onPress={() => onChoose(c.org_id)}>
            <span className="avatar" aria-hidden="true">{(c.name ?? '?').slice(0, 1).toUpperCase()}</span>
            <span className="company-name">{c.name ?? c.org_id}</span>
            {c.role && <span className="company-role">{c.role}</span>}
          </PlainButton>
        </li>
      ))}
    </ul>
  );
}
