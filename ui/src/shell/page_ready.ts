// The chip host SDK is loaded and installed once the page's first screen is
// up, so that the sign-in screen waits for no more code than its own. Chips
// and the screens of someone signed in wait for it.
let firstScreenShown: () => void = () => {};
const firstScreen = new Promise<void>((resolve) => {
  firstScreenShown = resolve;
});
let installing: Promise<void> | null = null;

export function markFirstScreen(): void {
  firstScreenShown();
}

export function firstScreenUp(): Promise<void> {
  return firstScreen;
}

export function sdkInstalled(): Promise<void> {
  installing ??= firstScreen.then(() => import('../plugin/sdk_install')).then((m) => m.installPageSdk());
  return installing;
}

// Runs `job` once the page is idle, or after `timeoutMs` at the latest.
export function whenIdle(job: () => void, timeoutMs = 2000): void {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(job, { timeout: timeoutMs });
  else setTimeout(job, 0);
}
