// Brings a settings item into view: after the group has drawn, the card is
// scrolled to the centre, highlighted for a moment, and its chosen control
// (else its first control) takes the keyboard focus.
const CONTROLS = 'input, button, a[href], [role="radio"], [role="switch"], [tabindex]:not([tabindex="-1"])';
const CHOSEN = '[aria-pressed="true"], [aria-checked="true"], input[type="radio"]:checked, [data-selected] input, [aria-selected="true"]';

export function focusSettingItem(id: string, doc: Document = document): () => void {
  let highlight: ReturnType<typeof setTimeout> | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  const start = setTimeout(() => {
    const card = doc.getElementById(`setting-${id}`);
    if (!card) return;
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    card.scrollIntoView?.({ block: 'center', behavior: reduced ? 'auto' : 'smooth' });
    card.classList.add('highlight');
    highlight = setTimeout(() => card.classList.remove('highlight'), 2400);
    focusControl(card, 10);
  }, 60);
  // A card still reading its state has no control yet: look again shortly.
  const focusControl = (card: HTMLElement, tries: number) => {
    const control = card.querySelector<HTMLElement>(CHOSEN) ?? card.querySelector<HTMLElement>(CONTROLS);
    if (control) control.focus({ preventScroll: true });
    else if (tries > 0) retry = setTimeout(() => focusControl(card, tries - 1), 100);
  };
  return () => {
    clearTimeout(start);
    if (retry !== null) clearTimeout(retry);
    if (highlight !== null) clearTimeout(highlight);
    doc.getElementById(`setting-${id}`)?.classList.remove('highlight');
  };
}
