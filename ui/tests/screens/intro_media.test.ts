import { describe, expect, it } from 'vitest';
import { mediaIndex, SCENE_MEDIA } from '../../src/intro/intro_media';

describe('the intro media index', () => {
  it('pairs each scene’s poster and video by name, and leaves out a scene missing either', () => {
    const index = mediaIndex({
      '/build/ui/intro/signin.png': '/assets/signin-AAA.png',
      '/build/ui/intro/signin.webm': '/assets/signin-BBB.webm',
      '/build/ui/intro/flow-board.webm': '/assets/flow-board-CCC.webm',
      '/build/ui/intro/notes.txt': '/assets/notes.txt',
    });
    expect([...index]).toEqual([['signin', { poster: '/assets/signin-AAA.png', video: '/assets/signin-BBB.webm' }]]);
  });

  it('finds none in a build without media', () => {
    expect(SCENE_MEDIA.size).toBe(0);
  });
});
