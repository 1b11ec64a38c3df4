// Display addresses of the files in a document: before asking for a file's
// address the editor measures how wide the file is shown, so the answer can
// be a picture of the right size. The width is measured once the block's
// element comes near the viewport, and remembered per address.
export type ResolveFileUrl = (url: string, how: { purpose: 'display' | 'original'; cssWidth?: number }) => Promise<string>;

export const FIND_TRIES = 6;
export const FIND_GAP_MS = 30;
// How far beyond the visible area, in the element's own height, counts as near.
export const NEAR_MARGIN = 1.5;

function scrollingAncestor(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll' || o === 'overlay') return p;
  }
  return null;
}

export class FileWidths {
  private widths = new Map<string, number>();
  private handled = new WeakSet<Element>();
  private observers = new Set<IntersectionObserver>();
  private timers = new Map<ReturnType<typeof setTimeout>, () => void>();
  private waiting = new Set<() => void>();
  private live = true;

  constructor(private root: () => ParentNode | null) {}

  // The block's element: one whose content type is set and whose data
  // address is this file's, preferring one not handled yet.
  private find(url: string): Element | null {
    const all = [...(this.root()?.querySelectorAll('[data-content-type][data-url]') ?? [])].filter((e) => e.getAttribute('data-url') === url);
    return all.find((e) => !this.handled.has(e)) ?? all[0] ?? null;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const t = setTimeout(() => {
        this.timers.delete(t);
        resolve();
      }, ms);
      this.timers.set(t, resolve);
    });
  }

  private async findWithRetries(url: string): Promise<Element | null> {
    for (let i = 0; i < FIND_TRIES && this.live; i++) {
      const el = this.find(url);
      if (el) return el;
      if (i < FIND_TRIES - 1) await this.sleep(FIND_GAP_MS);
    }
    return null;
  }

  private near(el: Element): Promise<void> {
    if (typeof IntersectionObserver === 'undefined') return Promise.resolve();
    return new Promise((resolve) => {
      const margin = Math.round(el.getBoundingClientRect().height * NEAR_MARGIN);
      const done = () => {
        observer.disconnect();
        this.observers.delete(observer);
        this.waiting.delete(done);
        resolve();
      };
      const observer = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) done();
      }, { root: scrollingAncestor(el), rootMargin: `${margin}px 0px ${margin}px 0px` });
      this.observers.add(observer);
      this.waiting.add(done);
      observer.observe(el);
    });
  }

  async resolve(url: string, resolveFileUrl: ResolveFileUrl): Promise<string> {
    const known = this.widths.get(url);
    if (known !== undefined) return resolveFileUrl(url, { purpose: 'display', cssWidth: known });
    const el = await this.findWithRetries(url);
    if (!el) return resolveFileUrl(url, { purpose: 'display' });
    this.handled.add(el);
    await this.near(el);
    const width = el.getBoundingClientRect().width;
    if (!width) return resolveFileUrl(url, { purpose: 'display' });
    this.widths.set(url, width);
    return resolveFileUrl(url, { purpose: 'display', cssWidth: width });
  }

  // Unmounted: observers and timers go; a request still waiting goes on unmeasured.
  dispose(): void {
    this.live = false;
    for (const [t, wake] of this.timers) {
      clearTimeout(t);
      wake();
    }
    this.timers.clear();
    for (const o of this.observers) o.disconnect();
    this.observers.clear();
    for (const w of [...this.waiting]) w();
  }
}
