// Team-server operations the cloud cannot serve. Each fails the way the
// cloud refuses an unsupported feature, so callers meet one error form.
import { toServerError } from './cloud_errors';

export const CLOUD_REFUSALS = {
  adminCreateUser: 'Creating an account with a password',
  resetPassword: 'Resetting a password',
  renameUser: 'Changing a sign-in email',
  recoveryCodes: 'Recovery codes',
  adminPutSettings: 'Company server settings',
  resetMfa: 'Resetting two-step sign-in',
  securityControlsPut: 'The two-step sign-in policy',
} as const;

export type CloudRefusal = keyof typeof CLOUD_REFUSALS;

export const refusalText = (what: CloudRefusal): string => `pg:0A000: ${CLOUD_REFUSALS[what]} isn't available in the cloud`;

// The refusal as the team server's error (status 501).
export function refuseInCloud(what: CloudRefusal): Promise<never> {
  return Promise.reject(toServerError(new Error(refusalText(what))));
}

// An operation that the cloud refuses, whatever it is given.
export const refusing = (what: CloudRefusal): ((...args: unknown[]) => Promise<never>) => () => refuseInCloud(what);

// An operation with a fixed answer in the cloud, whatever it is given.
export const answering = <T>(value: () => T): ((...args: unknown[]) => Promise<T>) => () => Promise.resolve(value());
