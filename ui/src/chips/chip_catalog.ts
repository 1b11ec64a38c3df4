// The chips the team server offers the user, and switching one on or off.
import { server } from '../server/team_client';

export interface OfferedChip {
  id: string;
  enabled: boolean;
}

// The catalog's modules the user may use ("available" not false), in
// catalog order; anything that is not a module with an id is left out.
export function offeredChips(answer: unknown): OfferedChip[] {
  const modules = answer && typeof answer === 'object' ? (answer as { modules?: unknown }).modules : undefined;
  if (!Array.isArray(modules)) return [];
  const out: OfferedChip[] = [];
  for (const m of modules as unknown[]) {
    if (!m || typeof m !== 'object') continue;
    const { id, enabled, available } = m as { id?: unknown; enabled?: unknown; available?: unknown };
    if (typeof id !== 'string' || id === '' || available === false || out.some((o) => o.id === id)) continue;
    out.push({ id, enabled: enabled === true });
  }
  return out;
}

export async function loadOfferedChips(): Promise<OfferedChip[]> {
  return offeredChips(await server.modules.catalog());
}

export async function switchChip(id: string, enabled: boolean): Promise<void> {
  await server.modules.setEnabled(id, enabled);
}
