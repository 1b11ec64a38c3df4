import { describe, expect, it } from 'vitest';
import { applyPhotoChange, CompanyImages, isCompanyImagePath, photoChange } from '../../src/cloud/company_images';

const org = '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11';
const person = 'a1b2c3d4-0000-4000-8000-0123456789ab';

describe('company images', () => {
  it.each([
    [`${org}/people/${person}/photo.png`, true],
    [`${org.toUpperCase()}/PEOPLE/${person}/photo.png`, true],
    [`${org}/people/${person}/`, false],
    [`${org}/people/${person}/a/b.png`, false],
    [`${org}/logos/${person}/photo.png`, false],
    [`${org.slice(1)}/people/${person}/photo.png`, false],
    [`x${org}/people/${person}/photo.png`, false],
    ['https://example.test/photo.png', false],
    [null, false],
  ])('%s is a company image: %s', (path, want) => {
    expect(isCompanyImagePath(path)).toBe(want);
  });

  it('fetches each image once, falls back to the signed address, and forgets failed lookups', async () => {
    const asked: string[] = [];
    let lookupFails = true;
    const images = new CompanyImages({
      signedUrl: async (p) => {
        asked.push(p);
        if (p.endsWith('gone.png') && lookupFails) throw new Error('storage:404: missing');
        return `https://cloud.test/sign/${p}`;
      },
      fetchBlob: async (u) => {
        if (u.endsWith('offline.png')) throw new TypeError('Failed to fetch');
        return new Blob([u]);
      },
      objectUrl: () => `blob:${asked.length}`,
    });
    const a = `${org}/people/${person}/a.png`;
    expect(await Promise.all([images.urlFor(a), images.urlFor(a)])).toEqual(['blob:1', 'blob:1']);
    expect(await images.urlFor(a)).toBe('blob:1');
    const offline = `${org}/people/${person}/offline.png`;
    expect(await images.urlFor(offline)).toBe(`https://cloud.test/sign/${offline}`);
    const gone = `${org}/people/${person}/gone.png`;
    expect(await images.urlFor(gone)).toBeNull();
    lookupFails = false;
    expect(await images.urlFor(gone)).toBe('blob:4');
    expect(await images.urlFor('not/a/company/image')).toBeNull();
    expect(asked).toEqual([a, offline, gone, gone]);
  });

  it.each([
    ['data:image/png;base64,AAAA', '', { kind: 'upload', dataUrl: 'data:image/png;base64,AAAA' }],
    ['', `${org}/people/${person}/old.png`, { kind: 'remove' }],
    ['', 'https://elsewhere.test/me.png', null],
    ['https://elsewhere.test/me.png', `${org}/people/${person}/old.png`, null],
    [undefined, `${org}/people/${person}/old.png`, null],
    ['data:text/plain,hi', '', null],
  ])('a profile with avatar %s over photo %s changes the photo: %j', (avatar, current, want) => {
    expect(photoChange(avatar, current)).toEqual(want);
  });

  it('uploads a new photo as a company image and writes its path to the profile', async () => {
    const calls: unknown[] = [];
    const deps = {
      uploadAsset: async (a: unknown) => { calls.push(['upload', a]); return `${org}/people/${person}/new.png`; },
      companyCall: async (n: string, a: unknown) => { calls.push([n, a]); },
    };
    expect(await applyPhotoChange(org, 'data:image/png;base64,AAAA', '', deps)).toBe(`${org}/people/${person}/new.png`);
    expect(await applyPhotoChange(org, '', `${org}/people/${person}/new.png`, deps)).toBe('');
    expect(await applyPhotoChange(org, undefined, '', deps)).toBeNull();
    expect(calls).toEqual([
      ['upload', { orgId: org, kind: 'photo', dataUrl: 'data:image/png;base64,AAAA' }],
      ['update_my_profile', { p_display_name: null, p_job_title: null, p_photo_path: `${org}/people/${person}/new.png` }],
      ['update_my_profile', { p_display_name: null, p_job_title: null, p_photo_path: '' }],
    ]);
  });
});
