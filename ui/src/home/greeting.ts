// The header line of Home: the greeting of the hour and the date.
export function greeting(now: Date, name: string | null): string {
  const h = now.getHours();
  const part = h < 12 ? 'Good morning' : h < 18 ? 'Good afternoon' : 'Good evening';
  return name ? `${part}, ${name}` : part;
}

export function firstName(user: string | null): string | null {
  if (!user) return null;
  const base = user.includes('@') ? user.slice(0, user.indexOf('@')) : user;
  const first = base.split(/[\s._-]+/).find(Boolean) ?? base;
  return first.charAt(0).toUpperCase() + first.slice(1);
}

export function dateLine(now: Date): string {
  return now.toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'long' });
}
