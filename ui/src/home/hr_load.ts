// Loads the HR records Home shows: the directory and the HR chip's
// collections, every 60 s while the page is visible and again on request.
// A failing source keeps its previous records and reports its error.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../engine/errors';
import { server } from '../server/team_client';
import {
  HR_CHIP, HR_COLLECTIONS, readAcks, readAnnouncements, readBalances, readDirectory, readEmployees, readRequests, revisionOf,
  type Announcement, type Balance, type Employee, type HrCollection, type Person, type Request,
} from './hr_records';
import type { ChipDataClient, LayoutDoc } from './layout_store';

export const HR_EVERY_MS = 60_000;

export interface HrData {
  loaded: boolean;
  directory: Person[];
  employees: Employee[];
  requests: Request[];
  balances: Balance[];
  announcements: Announcement[];
  acks: Set<string>;
  ackRevision: number;
  errors: Partial<Record<HrCollection | 'directory', string>>;
}

export const EMPTY_HR: HrData = {
  loaded: false, directory: [], employees: [], requests: [], balances: [], announcements: [], acks: new Set(), ackRevision: 0, errors: {},
};

type Docs = Partial<Record<HrCollection, LayoutDoc[]>>;

// Folds one round of answers into the previous data. Acknowledgements are
// taken only from an answer whose revision is not older than the last one
// applied, so that a slow answer never takes back a newer acknowledgement.
export function applyRound(prev: HrData, docs: Docs, directory: Person[] | null, errors: HrData['errors']): HrData {
  const next: HrData = { ...prev, loaded: true, errors };
  if (directory) next.directory = directory;
  if (docs.employees) next.employees = readEmployees(docs.employees);
  if (docs.leaveRequests || docs.wfhRequests) {
    const leave = docs.leaveRequests ? readRequests(docs.leaveRequests, 'leave') : prev.requests.filter((r) => r.kind === 'leave');
    const wfh = docs.wfhRequests ? readRequests(docs.wfhRequests, 'wfh') : prev.requests.filter((r) => r.kind === 'wfh');
    next.requests = [...leave, ...wfh];
  }
  if (docs.balances) next.balances = readBalances(docs.balances);
  if (docs.announcements) next.announcements = readAnnouncements(docs.announcements);
  if (docs.announcementAcks) {
    const rev = revisionOf(docs.announcementAcks);
    if (rev >= prev.ackRevision) {
      next.acks = readAcks(docs.announcementAcks);
      next.ackRevision = rev;
    }
  }
  return next;
}

export function useHrRecords(client: ChipDataClient, user: string, directory: () => Promise<unknown> = server.directory.list) {
  const [data, setData] = useState<HrData>(EMPTY_HR);
  const live = useRef(true);
  const reload = useCallback(async () => {
    const errors: HrData['errors'] = {};
    const docs: Docs = {};
    let people: Person[] | null = null;
    await Promise.all([
      directory().then((a) => {
        people = readDirectory(a);
      }, (e: unknown) => {
        errors.directory = errorMessage(e);
      }),
      ...HR_COLLECTIONS.map((c) => client.list(HR_CHIP, c).then((d) => {
        docs[c] = d;
      }, (e: unknown) => {
        errors[c] = errorMessage(e);
      })),
    ]);
    if (live.current) setData((prev) => applyRound(prev, docs, people, errors));
  }, [client, directory]);

  useEffect(() => {
    // The dashboard is drawn anew for each user, so the records start empty.
    live.current = true;
    void reload();
    const every = setInterval(() => {
      if (document.visibilityState !== 'hidden') void reload();
    }, HR_EVERY_MS);
    return () => {
      live.current = false;
      clearInterval(every);
    };
  }, [reload, user]);

  // A local acknowledgement shows at once; the next answer confirms it.
  const acknowledge = useCallback((announcementId: string) => {
    setData((prev) => ({ ...prev, acks: new Set([...prev.acks, `${announcementId}|${user}`]) }));
  }, [user]);

  return { data, reload, acknowledge };
}
