import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { LaunchIntro } from '../../src/intro/LaunchIntro';
import { INTRO_SCENES, nextPosition, previousPosition } from '../../src/intro/intro_scenes';

afterEach(cleanup);

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const press = (name: string) => act(() => screen.getByRole('button', { name }).click());
const disabled = (name: string) => screen.getByRole('button', { name }).hasAttribute('disabled');

describe('moving through the intro', () => {
  const last = INTRO_SCENES.length - 1;
  const cases: { at: number | 'end'; next: number | 'end'; back: number | 'end' }[] = [
    { at: 0, next: 1, back: 0 },
    { at: 2, next: 3, back: 1 },
    { at: last, next: 'end', back: last - 1 },
    { at: 'end', next: 'end', back: last },
  ];
  it.each(cases)('from $at', (c) => {
    expect(nextPosition(c.at)).toBe(c.next);
    expect(previousPosition(c.at)).toBe(c.back);
  });
});

describe('the launch intro', () => {
  it('walks every scene, goes back, ends and replays', () => {
    const done = vi.fn();
    render(<LaunchIntro onDone={done} />);
    expect(heading()).toBe(INTRO_SCENES[0]!.title);
    expect(disabled('Back')).toBe(true);
    for (const scene of INTRO_SCENES.slice(1)) {
      press('Next');
      expect(heading()).toBe(scene.title);
      expect(disabled('Back')).toBe(false);
    }
    press('Next');
    expect(screen.getByText('ALL SET')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Skip' })).toBeNull();
    press('Back');
    expect(heading()).toBe(INTRO_SCENES[INTRO_SCENES.length - 1]!.title);
    press('Next');
    press('Replay the intro');
    expect(heading()).toBe(INTRO_SCENES[0]!.title);
    expect(done).not.toHaveBeenCalled();
    // Each scene's heading takes the focus, so a screen reader reads it.
    expect(document.activeElement?.textContent).toBe(INTRO_SCENES[0]!.title);
  });

  const endings: { name: string; steps: string[] }[] = [
    { name: 'Skip on the first scene', steps: ['Skip'] },
    { name: 'Skip halfway', steps: ['Next', 'Next', 'Skip'] },
    { name: 'the end card', steps: [...INTRO_SCENES.map(() => 'Next'), 'Open Home'] },
  ];
  it.each(endings)('ends once by $name', (c) => {
    const done = vi.fn();
    render(<LaunchIntro onDone={done} />);
    for (const s of c.steps) press(s);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
