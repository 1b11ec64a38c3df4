import { Header, MenuItem, MenuSection } from 'react-aria-components';
import type { Company } from '../session/cloud_session';

export interface ProfileMenuProps {
  userName: string;
  companies: Company[];
  activeOrgId: string | null;
  onProfile: () => void;
  onSwitchCompany: (orgId: string) => void;
  onSignOut: () => void;
}

export function ProfileMenuItems(p: ProfileMenuProps) {
  return (
    <>
      <MenuSection className="menu-section">
        <Header className="menu-header">{p.userName}</Header>
        <MenuItem id="profile" className="menu-item" onAction={p.onProfile}>My Profile</MenuItem>
      </MenuSection>
      {p.companies.length > 0 && (
        <MenuSection className="menu-section">
          <Header className="menu-header">Company</Header>
          {p.companies.map((c) => (
            <MenuItem key={c.org_id} id={`org:${c.org_id}`} className="menu-item"
              onAction={() => { if (c.org_id !== p.activeOrgId) p.onSwitchCompany(c.org_id); }}>
              <span className="menu-check" aria-hidden="true">{c.org_id === p.activeOrgId ? '✓' : ''}</span>
              {c.name ?? c.org_id}
            </MenuItem>
          ))}
        </MenuSection>
      )}
      <MenuSection className="menu-section">
        <MenuItem id="signout" className="menu-item" onAction={p.onSignOut}>Sign out</MenuItem>
      </MenuSection>
    </>
  );
}
