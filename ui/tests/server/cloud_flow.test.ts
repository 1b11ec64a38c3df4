import { describe, expect, it } from 'vitest';
import { AvatarDirectory, fillAvatars, isPeoplePath, isSweepPath } from '../../src/server/cloud_flow';

const ORG = '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11';
const PERSON = '7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2910';
const photo = `${ORG}/people/${PERSON}/me.png`;

describe('the flow API\u2019s paths in the cloud', () => {
  it.each([
    ['/v1/flow/me', true], ['/me', true], ['/v1/flow/members', true], ['/people/ana?x=1', true], ['/v1/flow/users/ana', true],
    ['/tasks/7/watchers', true], ['/docs/3/followers/', true], ['/spaces/1/members', true],
    ['/v1/flow/meetings', false], ['/membership', false], ['/tasks/7/watchersx', false], ['/v1/flow/me/tasks', false],
  ])('%s lists people: %s', (path, want) => {
    expect(isPeoplePath(path)).toBe(want);
  });

  it.each([
    ['/v1/flow/docs/3', true], ['/doc-files/9', true], ['/trash', true], ['/v1/flow/nodes/1?hard=1', true], ['/tasks/4/attachments/2', true],
    ['/documents/3', false], ['/v1/flow/comments/4', false], ['/spaces/1/docs/2', false],
  ])('a delete of %s can leave stored files: %s', (path, want) => {
    expect(isSweepPath(path)).toBe(want);
  });
});

describe('people\u2019s pictures in flow answers', () => {
  const urlFor = async (p: string) => (p === photo ? 'blob:me' : null);
  const directory = new Map([['ana', 'blob:ana'], [PERSON, 'blob:ana']]);

  it('replaces company images, fills records by kind and handle, and leaves the rest', async () => {
    const body = {
      owner: { kind: 'user', id: PERSON.toUpperCase() },
      people: [{ username: 'ANA' }, { username: 'ben' }, { avatar: photo }, { avatar: `${ORG}/people/${PERSON}/gone.png` },
        { avatar: 'https://elsewhere/p.png' }, { kind: 'team', id: 'ana' }],
    };
    expect(await fillAvatars(body, directory, urlFor)).toEqual({
      owner: { kind: 'user', id: PERSON.toUpperCase(), avatar: 'blob:ana' },
      people: [{ username: 'ANA', avatar: 'blob:ana' }, { username: 'ben' }, { avatar: 'blob:me' }, {},
        { avatar: 'https://elsewhere/p.png' }, { kind: 'team', id: 'ana' }],
    });
    expect(body.people[2]).toEqual({ avatar: photo });
  });

  it('walks six levels deep and no further', async () => {
    const at = (depth: number): unknown => (depth === 0 ? { username: 'ana' } : { next: at(depth - 1) });
    const filled = JSON.stringify(await fillAvatars(at(6), directory, urlFor));
    expect(filled).toContain('blob:ana');
    expect(JSON.stringify(await fillAvatars(at(7), directory, urlFor))).not.toContain('blob:ana');
  });

  it('keeps the directory for two minutes', async () => {
    let now = 0;
    let asked = 0;
    const d = new AvatarDirectory(async () => { asked++; return [{ id: 'Ana', avatarUrl: 'u', photoPath: photo }]; }, () => now);
    expect([...(await d.map())]).toEqual([['ana', 'u'], [PERSON, 'u']]);
    now = 119_000;
    await d.map();
    now = 121_000;
    await d.map();
    expect(asked).toBe(2);
  });
});
