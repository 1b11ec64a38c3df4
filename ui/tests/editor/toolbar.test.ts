import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FileWidths, FIND_GAP_MS, FIND_TRIES, type ResolveFileUrl } from '../../src/editor/file_widths';
import { alignable, ALIGNMENTS, TOOLBAR_ORDER, TURN_INTO, turnIntoChecked } from '../../src/editor/toolbar_rules';

describe('the formatting toolbar', () => {
  it('runs from the list menu to "More" in its fixed order', () => {
    expect(TOOLBAR_ORDER).toEqual([
      'list', 'turnInto', 'tableCellMerge', 'fileCaption', 'fileReplace', 'fileRename', 'fileDelete', 'fileDownload', 'filePreview',
      'textColour', 'bold', 'italic', 'underline', 'strike', 'code', 'align', 'link', 'more',
    ]);
    expect(TURN_INTO.map((t) => t.label)).toEqual(['Text', 'Heading 1', 'Heading 2', 'Heading 3', 'Heading 4', 'Code block', 'Quote']);
    expect(ALIGNMENTS.map((a) => a.label)).toEqual(['Align left', 'Align center', 'Align right']);
  });

  const item = (label: string) => TURN_INTO.find((t) => t.label === label)!;
  it.each([
    [{ type: 'heading', props: { level: 2 } }, 'Heading 2', true],
    [{ type: 'heading', props: { level: 2 } }, 'Heading 3', false],
    [{ type: 'paragraph', props: {} }, 'Text', true],
    [{ type: 'paragraph', props: {} }, 'Quote', false],
    [{ type: 'codeBlock', props: {} }, 'Code block', true],
  ])('a %j block shows "%s" checked: %j', (block, label, checked) => expect(turnIntoChecked(block, item(label))).toBe(checked));

  it.each([
    [{ props: { textAlignment: 'left' } }, true], [{ props: { url: 'x' } }, false], [{}, false],
  ])('%j can be aligned: %j', (block, yes) => expect(alignable(block)).toBe(yes));
});

describe('display addresses of files', () => {
  // This document has no layout: every element is on screen at once.
  beforeEach(() => {
    vi.stubGlobal('IntersectionObserver', class {
      constructor(private cb: (e: { isIntersecting: boolean }[]) => void) {}
      observe() {
        queueMicrotask(() => this.cb([{ isIntersecting: true }]));
      }
      disconnect() {}
    });
  });
  afterEach(() => {
    document.body.innerHTML = '';
    vi.unstubAllGlobals();
  });

  const block = (url: string, width: number) => {
    const el = document.createElement('div');
    el.setAttribute('data-content-type', 'image');
    el.setAttribute('data-url', url);
    el.getBoundingClientRect = () => ({ width, height: 200, top: 0, left: 0, right: width, bottom: 200, x: 0, y: 0, toJSON: () => ({}) });
    document.body.appendChild(el);
    return el;
  };
  const recorder = () => {
    const calls: Parameters<ResolveFileUrl>[1][] = [];
    const resolve: ResolveFileUrl = async (url, how) => {
      calls.push(how);
      return `${url}?w=${how.cssWidth ?? ''}`;
    };
    return { calls, resolve };
  };

  it.each([
    ['an element there from the start', 0, 480, { purpose: 'display', cssWidth: 480 }],
    ['an element that shows up a little later', FIND_GAP_MS * 2 + 5, 320, { purpose: 'display', cssWidth: 320 }],
    ['an element that never shows up', null, 0, { purpose: 'display' }],
    ['an element without a width', 0, 0, { purpose: 'display' }],
  ])('measures %s', async (_what, appearsAfter, width, how) => {
    const { calls, resolve } = recorder();
    const widths = new FileWidths(() => document.body);
    if (appearsAfter !== null) setTimeout(() => block('a.png', width), appearsAfter);
    await widths.resolve('a.png', resolve);
    expect(calls).toEqual([how]);
  });

  it('gives up after its tries, and remembers a width per address', async () => {
    const { calls, resolve } = recorder();
    const widths = new FileWidths(() => document.body);
    const started = Date.now();
    await widths.resolve('missing.png', resolve);
    expect(Date.now() - started).toBeGreaterThanOrEqual((FIND_TRIES - 1) * FIND_GAP_MS - 5);
    block('b.png', 600);
    expect(await widths.resolve('b.png', resolve)).toBe('b.png?w=600');
    document.body.innerHTML = '';
    expect(await widths.resolve('b.png', resolve)).toBe('b.png?w=600');
    expect(calls.map((c) => c.cssWidth)).toEqual([undefined, 600, 600]);
  });

  it('waits for the element to come near the viewport, and lets go when unmounted', async () => {
    const observed: { margin: string | undefined; fire: (on: boolean) => void }[] = [];
    vi.stubGlobal('IntersectionObserver', class {
      constructor(cb: (e: { isIntersecting: boolean }[]) => void, opts: IntersectionObserverInit) {
        observed.push({ margin: opts.rootMargin, fire: (on) => cb([{ isIntersecting: on }]) });
      }
      observe() {}
      disconnect() {}
    });
    const { calls, resolve } = recorder();
    const widths = new FileWidths(() => document.body);
    block('c.png', 250);
    const pending = widths.resolve('c.png', resolve);
    await new Promise((r) => setTimeout(r, 10));
    expect(observed.map((o) => o.margin)).toEqual(['300px 0px 300px 0px']);
    observed[0]!.fire(false);
    await new Promise((r) => setTimeout(r, 10));
    expect(calls).toEqual([]);
    observed[0]!.fire(true);
    expect(await pending).toBe('c.png?w=250');

    block('d.png', 90);
    const cut = widths.resolve('d.png', resolve);
    await new Promise((r) => setTimeout(r, 10));
    widths.dispose();
    expect(await cut).toBe('d.png?w=90');
  });
});
