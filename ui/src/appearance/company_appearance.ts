// The company's appearance (its backgrounds, seasonal pictures and colour),
// fetched while a cloud company is active, cached, and watched for new
// revisions: a newer one puts a chosen company background back to the
// default once.
import { readJson, readKey, writeKey } from '../storage/local_store';
import { nextSeasonEnd, readCompanyAppearance, type CompanyAppearance } from './photo';

export const COMPANY_APPEARANCE_KEY = 'novra.metro.bgAppearance';
export const SEEN_REVISION_KEY = 'novra.metro.bgSeenRevision';
const PHOTO_KEY = 'novra.metro.backgroundPhoto';
const FETCH_GAP_MS = 10 * 60_000;

interface Seen {
  p: number;
  c: Record<string, number>;
}

function readSeen(): Seen {
  const raw = readJson<unknown>(SEEN_REVISION_KEY, null) as Partial<Seen> | null;
  return {
    p: typeof raw?.p === 'number' ? raw.p : 0,
    c: raw?.c && typeof raw.c === 'object' ? (raw.c as Record<string, number>) : {},
  };
}

// Takes an answer: stores it, and when either revision is newer than the one
// last seen, resets a choice other than "default" (answers whether it did).
export function takeAppearance(org: string, answer: unknown, setPhoto: (choice: string | null) => void): CompanyAppearance | null {
  const appearance = readCompanyAppearance(answer);
  if (!appearance) return null;
  writeKey(COMPANY_APPEARANCE_KEY, JSON.stringify(answer));
  const seen = readSeen();
  const companyRevision = appearance.company?.revision ?? 0;
  const newer = appearance.revision > seen.p || companyRevision > (seen.c[org] ?? 0);
  // With nothing seen before, no choice can predate the revision.
  const first = readKey(SEEN_REVISION_KEY) === null;
  writeKey(SEEN_REVISION_KEY, JSON.stringify({ p: Math.max(seen.p, appearance.revision), c: { ...seen.c, [org]: Math.max(seen.c[org] ?? 0, companyRevision) } }));
  const choice = readKey(PHOTO_KEY);
  if (newer && !first && choice !== null && choice !== 'default') setPhoto(null);
  return appearance;
}

export interface AppearanceFetcher {
  fetch(org: string): Promise<unknown>;
  now(): number;
}

// Fetches at most once per ten minutes per company unless forced; a failed
// fetch changes nothing. A timer a second after the nearest seasonal end
// applies the choice again and fetches anew.
export class CompanyAppearanceFollower {
  private readonly last = new Map<string, number>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly deps: AppearanceFetcher, private readonly setPhoto: (c: string | null) => void,
    private readonly reapply: () => void) {}

  async refresh(org: string | null, force = false): Promise<void> {
    if (!org) return;
    const now = this.deps.now();
    const at = this.last.get(org);
    if (!force && at !== undefined && now - at < FETCH_GAP_MS) return;
    this.last.set(org, now);
    let answer: unknown;
    try {
      answer = await this.deps.fetch(org);
    } catch {
      this.last.delete(org);
      return;
    }
    const appearance = takeAppearance(org, answer, this.setPhoto);
    this.reapply();
    this.schedule(org, appearance);
  }

  private schedule(org: string, appearance: CompanyAppearance | null): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const end = nextSeasonEnd(appearance, this.deps.now());
    if (end === null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.reapply();
      void this.refresh(org, true);
    }, end - this.deps.now() + 1000);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
