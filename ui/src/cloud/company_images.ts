// People's photos kept in the company's "org-assets" bucket. The page asks
// the program for a signed address once per path, fetches the picture once
// and hands out an object URL for it from then on.
import { api } from '../engine/api';

const ID = '[0-9a-f-]{36}';
const COMPANY_IMAGE = new RegExp(`^${ID}/people/${ID}/[^/]+$`, 'i');

export function isCompanyImagePath(path: unknown): path is string {
  return typeof path === 'string' && COMPANY_IMAGE.test(path);
}

export interface CompanyImageDeps {
  signedUrl: (path: string) => Promise<string>;
  fetchBlob: (url: string) => Promise<Blob>;
  objectUrl: (blob: Blob) => string;
}

export class CompanyImages {
  private readonly deps: CompanyImageDeps;
  private readonly urls = new Map<string, Promise<string | null>>();

  constructor(deps: CompanyImageDeps) {
    this.deps = deps;
  }

  // The address to show for a company image: an object URL of the fetched
  // picture, the signed address itself when the fetch failed, none when no
  // address could be had (that failure is not remembered).
  urlFor(path: string): Promise<string | null> {
    if (!isCompanyImagePath(path)) return Promise.resolve(null);
    const held = this.urls.get(path);
    if (held) return held;
    const made = (async () => {
      let signed: string;
      try {
        signed = await this.deps.signedUrl(path);
      } catch {
        this.urls.delete(path);
        return null;
      }
      try {
        return this.deps.objectUrl(await this.deps.fetchBlob(signed));
      } catch {
        return signed;
      }
    })();
    this.urls.set(path, made);
    return made;
  }
}

export const companyImages = new CompanyImages({
  signedUrl: async (path) => String(await api.cloud.assetUrl({ path })),
  fetchBlob: async (url) => {
    const r = await fetch(url);
    if (!r.ok) throw new Error(`HTTP ${r.status}`);
    return r.blob();
  },
  objectUrl: (blob) => URL.createObjectURL(blob),
});

// What a profile change in cloud mode does to the person's photo: a new
// picture given as a data URL is uploaded, an emptied picture removes a
// company image, anything else leaves the photo alone.
export type PhotoChange = { kind: 'upload'; dataUrl: string } | { kind: 'remove' } | null;

export function photoChange(avatarRef: unknown, currentPhoto: unknown): PhotoChange {
  if (typeof avatarRef === 'string' && avatarRef.startsWith('data:image/')) return { kind: 'upload', dataUrl: avatarRef };
  if (avatarRef === '' && isCompanyImagePath(currentPhoto)) return { kind: 'remove' };
  return null;
}

export interface PhotoDeps {
  uploadAsset: (args: { orgId: string; kind: string; dataUrl: string }) => Promise<unknown>;
  companyCall: (name: string, args: Record<string, unknown>) => Promise<unknown>;
}

// Applies the change; answers the new photo path ('' when removed), or none
// when the photo was left alone.
export async function applyPhotoChange(orgId: string, avatarRef: unknown, currentPhoto: unknown,
  deps: PhotoDeps): Promise<string | null> {
  const change = photoChange(avatarRef, currentPhoto);
  if (!change) return null;
  const path = change.kind === 'upload'
    ? String(await deps.uploadAsset({ orgId, kind: 'photo', dataUrl: change.dataUrl }))
    : '';
  await deps.companyCall('update_my_profile', { p_display_name: null, p_job_title: null, p_photo_path: path });
  return path;
}
