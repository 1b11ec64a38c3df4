// The rule for the password a team-server user sets in place of the issued one.
export function newPasswordProblem(issued: string, next: string, repeat: string): string | null {
  if (next.length < 6) return 'Use at least 6 characters.';
  if (next === issued) return 'Choose a password different from the one you were given.';
  if (next !== repeat) return 'The two passwords differ.';
  return null;
}
