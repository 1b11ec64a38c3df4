// The focus never drops to the page: when the element that held it leaves
// the document (a dialog that closes, a screen that gives way to another),
// the working area takes it, so a keyboard user goes on from where they
// are instead of from the top of the window.

const TABBABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', 'iframe', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',');

function shown(el: HTMLElement): boolean {
  if (el.closest('[inert], [aria-hidden="true"]')) return false;
  if (el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

// The elements Tab stops at inside `root`, in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => el.tabIndex >= 0 && shown(el));
}

export function keepFocus(fallback: () => HTMLElement | null): () => void {
  let last: Element | null = null;
  const onFocus = (e: FocusEvent) => {
    if (e.target instanceof Element) last = e.target;
  };
  const dropped = () => (document.activeElement === document.body || document.activeElement === null)
    && last !== null && !last.isConnected;
  let pending = 0;
  const rescue = () => {
    pending = 0;
    if (!dropped()) return;
    last = null;
    fallback()?.focus({ preventScroll: true });
  };
  // A dialog that closes hands the focus back in the next frame: the
  // rescue waits until after it.
  const check = () => {
    if (pending === 0 && dropped()) pending = requestAnimationFrame(() => setTimeout(rescue, 0));
  };
  document.addEventListener('focusin', onFocus);
  const observer = new MutationObserver(check);
  observer.observe(document.body, { childList: true, subtree: true });
  return () => {
    document.removeEventListener('focusin', onFocus);
    observer.disconnect();
    if (pending !== 0) cancelAnimationFrame(pending);
  };
}
