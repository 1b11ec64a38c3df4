import { afterEach, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { PROFILE_SECTION_KEY, ProfileFrame } from '../../src/hub/frames/ProfileFrame';
import { sessionStore } from '../../src/plugin/sdk/session_store';

afterEach(() => {
  cleanup();
  sessionStore.take(PROFILE_SECTION_KEY);
});

it('opens on the section waiting in the session map, and takes it out', () => {
  sessionStore.set(PROFILE_SECTION_KEY, 'security');
  render(<ProfileFrame />);
  const frame = screen.getByRole('region', { name: 'Profile' });
  expect(frame.dataset.section).toBe('security');
  expect(sessionStore.take(PROFILE_SECTION_KEY)).toBeUndefined();
  act(() => sessionStore.set(PROFILE_SECTION_KEY, 'skills'));
  expect(frame.dataset.section).toBe('skills');
  act(() => sessionStore.set('other.key', 'x'));
  expect(frame.dataset.section).toBe('skills');
});
