// What the first run writes to the user's record on the company server, with
// the checks made before it is sent.
import { jsonRequest } from './http_core';
import { profileRecordOf, type ProfileRecord } from '../profile/profile_record';

export const MAX_TAGS = 20;
export const MAX_TAG_LENGTH = 40;

export interface FirstRunInfo { displayName: string; title: string; phone: string }

export interface FirstRunRecord extends ProfileRecord {
  interests: string[];
  desiredToLearn: string[];
  portfolioUrl: string;
  avatarRef: string;
}

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export async function readMe(): Promise<FirstRunRecord | null> {
  const answer = await jsonRequest<Record<string, unknown>>('team', '/v1/me');
  const base = profileRecordOf(answer);
  if (!base) return null;
  return {
    ...base,
    interests: list(answer.interests),
    desiredToLearn: list(answer.desiredToLearn),
    portfolioUrl: typeof answer.portfolioUrl === 'string' ? answer.portfolioUrl : '',
    avatarRef: typeof answer.avatarRef === 'string' ? answer.avatarRef : '',
  };
}

export const saveProfile = (patch: Record<string, unknown>) =>
  jsonRequest('team', '/v1/profiles/me', { method: 'PUT', body: patch });

// Why a tag cannot join the list, or null.
export function tagRefusal(current: readonly string[], tag: string): string | null {
  const t = tag.trim().replace(/\s+/g, ' ');
  if (t === '') return 'Type something first.';
  if (t.length > MAX_TAG_LENGTH) return `Keep each one to ${MAX_TAG_LENGTH} characters.`;
  if (current.some((c) => c.toLocaleLowerCase() === t.toLocaleLowerCase())) return `“${t}” is already there.`;
  if (current.length >= MAX_TAGS) return `At most ${MAX_TAGS} can be listed.`;
  return null;
}

// A portfolio address: empty, or an http(s) address with a host. Answers
// the address to store (a bare host gets "https://"), or a refusal.
export function portfolioAddress(raw: string): { url: string } | { problem: string } {
  const t = raw.trim();
  if (t === '') return { url: '' };
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : `https://${t}`;
  let u: URL;
  try {
    u = new URL(withScheme);
  } catch {
    return { problem: 'That is not a web address.' };
  }
  if (u.protocol !== 'https:' && u.protocol !== 'http:') return { problem: 'Use an address that starts with https://.' };
  if (!u.hostname.includes('.')) return { problem: 'That is not a web address.' };
  if (u.href.length > 300) return { problem: 'The address is at most 300 characters.' };
  return { url: u.href };
}
