// The splash over the hub while it opens another company.
import { switchingTo } from '../session/company_switch';
import { useObservable } from '../session/use_observable';

export function CompanySwitchSplash() {
  const name = useObservable(switchingTo);
  if (name === null) return null;
  return (
    <div className="company-switch" role="status" aria-live="polite">
      <span className="brand-mark">Novra</span>
      <span className="spinner" aria-hidden="true" />
      <p className="company-switch-text">{`Opening ${name}…`}</p>
    </div>
  );
}
