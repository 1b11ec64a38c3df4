// The scenes of the launch intro, in the order they are shown.
export interface IntroScene {
  id: string;
  eyebrow: string;
  title: string;
  text: string;
}

export const INTRO_SCENES: readonly IntroScene[] = [
  { id: 'signin', eyebrow: 'ONE ACCOUNT', title: 'One sign-in for everything.',
    text: 'Your company now lives in your cloud account: one sign-in, a code by email, no server address to remember.' },
  { id: 'home', eyebrow: 'HOME', title: 'Your day at a glance.',
    text: 'Home gathers what needs you today, and you arrange its widgets the way you work.' },
  { id: 'flow-board', eyebrow: 'TASKS', title: 'Boards that keep the studio moving.',
    text: 'Drag tasks across the board, and everyone sees the change as it happens.' },
  { id: 'phone-timeoff', eyebrow: 'TIME OFF', title: 'Ask for time off from anywhere.',
    text: 'Requests and approvals follow you to your phone.' },
  { id: 'wiki-search', eyebrow: 'KNOWLEDGE', title: 'Find what the studio knows.',
    text: 'Search the wiki, the docs and the files of your company in one place.' },
];

export type IntroPosition = number | 'end';

// Moving through the tour: Next past the last scene reaches the end card;
// Back from the end card returns to the last scene; Back never goes before
// the first one.
export function nextPosition(at: IntroPosition, count: number = INTRO_SCENES.length): IntroPosition {
  if (at === 'end') return 'end';
  return at + 1 >= count ? 'end' : at + 1;
}

export function previousPosition(at: IntroPosition, count: number = INTRO_SCENES.length): IntroPosition {
  if (at === 'end') return count - 1;
  return Math.max(0, at - 1);
}
