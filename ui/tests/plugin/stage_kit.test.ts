// The kit's media facts and Substance colour values, as the components show
// and send them.
import { describe, expect, it } from 'vitest';
import { mediaFactRows } from '../../src/plugin/sdk/kit/MediaProbe';
import { colourHex, hexColour, readGraphs } from '../../src/plugin/sdk/kit/SbsParams';

describe('media facts', () => {
  it('reads a video with sound, leaving out what the probe did not find', () => {
    const rows = mediaFactRows({
      kind: 'video', width: 1920, height: 1080, format: 'MOV', durationSec: 2.5, fps: 23.976, frames: 60, videoCodec: 'ProRes',
      audio: { codec: 'pcm', sampleRate: 48000, channels: 2 }, bitDepth: 0, camera: '', probedBy: 'mp4',
    });
    expect(rows).toEqual([
      ['Kind', 'video'], ['Size', '1920 × 1080'], ['Format', 'MOV'], ['Length', '00:00:02:12 (2.50 s)'], ['Frame rate', '23.976 fps'],
      ['Frames', '60'], ['Video codec', 'ProRes'], ['Sound', 'pcm, 48000 Hz, 2 ch'], ['Read by', 'mp4'],
    ]);
  });

  it('says a clip has no sound, and reads an image', () => {
    expect(mediaFactRows({ kind: 'video', audio: null })).toEqual([['Kind', 'video'], ['Sound', 'None']]);
    expect(mediaFactRows({ kind: 'image', width: 4, height: 2, bitDepth: 16, channels: 4, alpha: true, colorSpace: 'sRGB' })).toEqual([
      ['Kind', 'image'], ['Size', '4 × 2'], ['Bit depth', '16 bit'], ['Channels', '4'], ['Alpha', 'Yes'], ['Colour space', 'sRGB'],
    ]);
  });
});

describe('Substance parameters', () => {
  it.each([
    [[1, 0.5, 0], '#ff8000'],
    [[2, -1, 0.2, 1], '#ff0033'],
    ['not a colour', '#000000'],
  ])('writes %j as %s', (value, hex) => {
    expect(colourHex(value)).toBe(hex);
  });

  it('reads a picked colour back, keeping the alpha it had', () => {
    expect(hexColour('#ff8000', undefined)).toEqual([1, 0.502, 0]);
    expect(hexColour('#000000', 0.25)).toEqual([0, 0, 0, 0.25]);
  });

  it('takes the graphs of a description, none from a damaged one', () => {
    expect(readGraphs({ graphs: [{ url: 'pkg://a', label: 'A', inputs: [] }, { url: 'pkg://b' }] })).toEqual([
      { url: 'pkg://a', label: 'A', inputs: [], presets: [] },
    ]);
    expect(readGraphs(null)).toEqual([]);
    expect(readGraphs({ graphs: 'x' })).toEqual([]);
  });
});
