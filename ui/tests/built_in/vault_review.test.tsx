import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import {
  addPin, commentOn, emptyReview, readReview, removePin, reviewBody, reviewId, setResolved, strokePoints, strokeText, toDrawn, toPicture,
  type Review,
} from '../../../chips/vault/review_model';
import { FrameReview, ReviewPanel, dataUrlBytes } from '../../../chips/vault/review_panel';
import { kit } from '../../src/plugin/sdk/kit';
import { readAssets } from '../../../chips/vault/vault_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

describe('review pins', () => {
  it('numbers pins from 1 and never reuses a number after a removal', () => {
    let r: Review = emptyReview('a1', 2);
    r = addPin(r, 0.1, 0.1, null);
    r = addPin(r, 0.2, 0.2, { by: 'ana', at: 1, text: 'too dark' });
    r = addPin(r, 0.3, 0.3, { by: 'ana', at: 1, text: '   ' });
    expect(r.pins.map((p) => p.n)).toEqual([1, 2, 3]);
    expect(r.pins[1]!.comments).toHaveLength(1);
    expect(r.pins[2]!.comments).toHaveLength(0);
    r = removePin(removePin(r, 3), 1);
    r = addPin(r, 0.5, 0.5, null);
    expect(r.pins.map((p) => p.n)).toEqual([2, 4]);
  });

  // The same click on a picture drawn at two sizes lands on the same place,
  // and that place is drawn back under the pointer at any size.
  it.each([
    ['the picture at its own size', { left: 10, top: 20, width: 800, height: 600 }, 410, 320, 0.5, 0.5],
    ['the picture drawn smaller', { left: 10, top: 20, width: 400, height: 300 }, 210, 170, 0.5, 0.5],
    ['a corner', { left: 0, top: 0, width: 640, height: 480 }, 640, 0, 1, 0],
    ['outside the picture is held at its edge', { left: 0, top: 0, width: 100, height: 100 }, -30, 250, 0, 1],
    ['a quarter in', { left: 100, top: 100, width: 1000, height: 500 }, 350, 225, 0.25, 0.25],
    ['a picture not laid out yet', { left: 0, top: 0, width: 0, height: 0 }, 5, 5, 0, 0],
  ])('places a pin on %s', (_name, box, cx, cy, x, y) => {
    const at = toPicture(cx, cy, box);
    expect(at).toEqual({ x, y });
    if (box.width > 0) {
      const back = toDrawn(at.x, at.y, box);
      expect(back.left + box.left).toBeCloseTo(Math.min(Math.max(cx, box.left), box.left + box.width), 6);
      const resized = toDrawn(at.x, at.y, { width: box.width * 1.5, height: box.height * 1.5 });
      expect(resized.left).toBeCloseTo(back.left * 1.5, 6);
    }
  });

  it('keeps threads and resolution per pin', () => {
    let r = addPin(addPin(emptyReview('a1', 1), 0.1, 0.1, null), 0.9, 0.9, null);
    r = commentOn(r, 2, { by: 'ana', at: 5, text: '  lift the shadows ' });
    r = commentOn(r, 2, { by: 'ben', at: 6, text: '' });
    r = setResolved(r, 2, true);
    expect(r.pins[0]).toMatchObject({ n: 1, resolved: false, comments: [] });
    expect(r.pins[1]).toMatchObject({ n: 2, resolved: true, comments: [{ by: 'ana', text: 'lift the shadows' }] });
    expect(reviewId('a1', 3)).toBe('a1@v3');
  });
});

describe('stored strokes', () => {
  it.each<[string, [number, number][], string]>([
    ['rounds to four decimals', [[0.123456, 0.5], [1, 0]], '0.1235,0.5 1,0'],
    ['drops a point repeated in a row', [[0.1, 0.1], [0.1, 0.1], [0.2, 0.2], [0.1, 0.1]], '0.1,0.1 0.2,0.2 0.1,0.1'],
    ['holds points inside the picture', [[-0.2, 1.7]], '0,1'],
    ['writes nothing for no points', [], ''],
  ])('%s', (_name, points, text) => {
    expect(strokeText(points)).toBe(text);
    if (text) expect(strokeText(strokePoints(text)!)).toBe(text);
  });

  it.each(['', '0.1', '0.1,0.2 x,y', '0.1,1.2', '0.1;0.2', '1e3,0'])('refuses the stroke text %j', (text) => {
    expect(strokePoints(text)).toBeNull();
  });

  it('reads back what it writes, and skips what does not read', () => {
    let r = addPin(emptyReview('a1', 4), 0.25, 0.75, { by: 'ana', at: 9, text: 'here' });
    r = setResolved(r, 1, true);
    r = { ...r, strokes: [{ color: '#ff805e', width: 3, points: [[0, 0], [0.5, 0.5]] }, { color: '#fff', width: 2, points: [] }] };
    const body = JSON.parse(JSON.stringify(reviewBody(r)));
    expect(body.strokes).toEqual([{ color: '#ff805e', width: 3, points: '0,0 0.5,0.5' }]);
    expect(readReview({ id: 'a1@v4', body }, 'a1', 4)).toEqual({ ...r, strokes: r.strokes.slice(0, 1) });
    const broken = readReview({ body: {
      pins: [{ n: 0, x: 0.1, y: 0.1 }, { n: 2, x: 2, y: 0 }, { n: 3, x: 0.5, y: 0.5, comments: [{ text: 7 }, { text: 'ok' }] }, 'pin'],
      strokes: [{ points: 'nonsense' }, { points: '0,0 1,1' }],
    } }, 'a1', 4);
    expect(broken.lastPin).toBe(3);
    expect(readReview({ body: { lastPin: 9, pins: [] } }, 'a1', 4).lastPin).toBe(9);
    expect(broken.pins).toEqual([{ n: 3, x: 0.5, y: 0.5, resolved: false, comments: [{ by: '', at: 0, text: 'ok' }] }]);
    expect(broken.strokes).toEqual([{ color: '#ff805e', width: 3, points: [[0, 0], [1, 1]] }]);
  });
});

describe('the review board', () => {
  beforeEach(() => {
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:picture', revokeObjectURL: () => {} }));
  });

  it('drops pins where the picture is clicked, threads them, and saves with the version', async () => {
    const put = vi.fn(async () => ({ id: 'a3@v2', revision: 1 }));
    const list = vi.fn(async () => [{ id: 'a3@v1', body: { pins: [{ n: 1, x: 0.5, y: 0.5 }] } }]);
    installTestSdk({
      caps: { serverData: { list, put }, serverFiles: { download: async () => new Uint8Array([1, 2, 3]) } },
      extra: { currentUser: () => 'ana' },
    });
    const [asset] = readAssets([{ id: 'a3', name: 'moodboard.png', version: 2 }]);
    render(<ReviewPanel asset={asset!} />);
    const surface = await screen.findByTestId('review-surface');
    surface.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100, right: 200, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(surface, { button: 0, clientX: 50, clientY: 25 });
    fireEvent.pointerDown(surface, { button: 0, clientX: 150, clientY: 75 });
    const second = screen.getByRole('button', { name: 'Pin 2' });
    expect(second.style.left).toBe('75%');
    expect(second.style.top).toBe('75%');
    fireEvent.change(screen.getByLabelText('Comment on pin 2'), { target: { value: 'sky is clipping' } });
    fireEvent.click(screen.getByRole('button', { name: 'Comment' }));
    fireEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    expect(screen.getByRole('button', { name: 'Pin 2, resolved' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Draw' }));
    fireEvent.pointerDown(surface, { button: 0, clientX: 0, clientY: 0, pointerId: 1 });
    fireEvent.pointerMove(surface, { clientX: 100, clientY: 50, pointerId: 1 });
    fireEvent.pointerUp(surface, { pointerId: 1 });
    expect(screen.getByText('2 pins · 1 open')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save review' }));
    await screen.findByText('Review saved with version 2.');
    expect(list).toHaveBeenCalledWith('vault', 'reviews');
    expect(put).toHaveBeenCalledWith('vault', 'reviews', 'a3@v2', {
      assetId: 'a3', version: 2, lastPin: 2,
      pins: [
        { n: 1, x: 0.25, y: 0.25, resolved: false, comments: [] },
        { n: 2, x: 0.75, y: 0.75, resolved: true, comments: [expect.objectContaining({ by: 'ana', text: 'sky is clipping' })] },
      ],
      strokes: [{ color: '#ff805e', width: 3, points: '0,0 0.5,0.5' }],
    });
  });

  it('shows a failed read with Try again, and a failed save without losing the notes', async () => {
    let fail = true;
    const list = vi.fn(async () => {
      if (fail) throw new Error('The company file server is not connected');
      return { items: [{ id: 'a3@v1', body: { pins: [{ n: 7, x: 0.5, y: 0.5 }] } }] };
    });
    installTestSdk({
      caps: { serverData: { list, put: async () => { throw new Error('HTTP 500'); } }, serverFiles: { download: async () => new Uint8Array([1]) } },
    });
    const [asset] = readAssets([{ id: 'a3', name: 'plate.png' }]);
    render(<ReviewPanel asset={asset!} />);
    expect((await screen.findByRole('alert')).textContent).toContain('not connected');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByRole('button', { name: 'Pin 7' });
    fireEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save review' }));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't save the review: HTTP 500");
    expect(within(screen.getByLabelText('Pin thread')).getByText('Resolved')).toBeTruthy();
  });
});

describe('reviewing a frame of a model', () => {
  beforeEach(() => {
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:frame', revokeObjectURL: () => {} }));
  });

  it('reads the 3D view\'s PNG capture into bytes, and refuses anything else', () => {
    expect([...dataUrlBytes('data:image/png;base64,iVBORw==')]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(() => dataUrlBytes('data:image/jpeg;base64,AAAA')).toThrow('the 3D view gave no PNG picture');
  });

  it('takes a frame from the 3D view, keeps it with the version, and reviews over it', async () => {
    const frames: { id: string }[] = [];
    const upload = vi.fn(async (_c: string, _coll: string, id: string) => { frames.push({ id }); return {}; });
    const download = vi.fn(async () => new Uint8Array([1]));
    const Stage = ({ onCaptureRender, meta }: { onCaptureRender: (c: unknown) => void; meta: { ext: string } }) => (
      <button type="button" onClick={() => onCaptureRender({ dataUrl: 'data:image/png;base64,iVBORw==', width: 4, height: 4 })}>{`Capture ${meta.ext}`}</button>
    );
    installTestSdk({
      caps: {
        serverData: { list: async () => [], put: async () => ({}) },
        serverFiles: { list: async () => ({ files: frames }), upload, download },
      },
      extra: { ui: { ...kit, Stage } },
    });
    const [asset] = readAssets([{ id: 'm1', name: 'Hero_Rig.fbx', version: 2 }]);
    render(<FrameReview asset={asset!} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Capture fbx' }));
    await screen.findByTestId('review-surface');
    expect(upload).toHaveBeenCalledWith('vault', 'review-frames', 'm1@v2', new Uint8Array([0x89, 0x50, 0x4e, 0x47]), 'Hero_Rig.fbx.frame.png');
    expect(download).toHaveBeenCalledWith('vault', 'assets', 'm1', 2);
    expect(download).toHaveBeenLastCalledWith('vault', 'review-frames', 'm1@v2');
    expect(screen.getByRole('button', { name: 'Take another frame' })).toBeTruthy();
  });
});
