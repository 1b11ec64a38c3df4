// What a vault file holds as media, as the program's probe reads it: size,
// length, rate, codecs, sound and the camera's notes.
import { useEffect, useState } from 'react';
import { failureText, kitCaps } from './kit_caps';
import { timecode } from './VideoStage';

export type MediaFacts = Record<string, unknown>;

type Reading = { state: 'loading' } | { state: 'ready'; facts: MediaFacts | null } | { state: 'failed'; error: string };

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);
const txt = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

// The facts worth showing, in reading order, as label and text.
export function mediaFactRows(f: MediaFacts): [string, string][] {
  const rows: [string, string][] = [];
  const add = (label: string, value: string | null) => { if (value) rows.push([label, value]); };
  add('Kind', txt(f.kind));
  const w = num(f.width);
  const h = num(f.height);
  add('Size', w && h ? `${w} × ${h}` : null);
  add('Format', txt(f.format));
  const fps = num(f.fps);
  const duration = num(f.durationSec);
  add('Length', duration ? (fps ? `${timecode(duration, Math.round(fps))} (${duration.toFixed(2)} s)` : `${duration.toFixed(2)} s`) : null);
  add('Frame rate', fps ? `${Number(fps.toFixed(3))} fps` : null);
  add('Frames', num(f.frames) ? String(f.frames) : null);
  add('Video codec', txt(f.videoCodec));
  const audio = f.audio !== null && typeof f.audio === 'object' ? (f.audio as Record<string, unknown>) : null;
  if (f.audio === null) add('Sound', 'None');
  else if (audio) {
    const rate = num(audio.sampleRate);
    const channels = num(audio.channels);
    add('Sound', [txt(audio.codec), rate ? `${rate} Hz` : null, channels ? `${channels} ch` : null].filter(Boolean).join(', ') || null);
  }
  add('Bit depth', num(f.bitDepth) ? `${f.bitDepth} bit` : null);
  add('Channels', num(f.channels) ? String(f.channels) : null);
  if (typeof f.alpha === 'boolean') add('Alpha', f.alpha ? 'Yes' : 'No');
  add('Colour space', txt(f.colorSpace) ?? txt(f.colour));
  add('Timecode start', txt(f.timecodeStart));
  add('Camera', txt(f.camera));
  add('Lens', txt(f.lens));
  add('Read by', txt(f.probedBy));
  return rows;
}

export function MediaProbe({ chipId, assetId, label = 'Media details' }: { chipId: string; assetId: string; label?: string }) {
  const [answer, setAnswer] = useState<{ key: string; reading: Reading }>({ key: '', reading: { state: 'loading' } });
  const key = `${chipId}\n${assetId}`;
  useEffect(() => {
    let live = true;
    const at = `${chipId}\n${assetId}`;
    Promise.resolve().then(() => kitCaps().files.probeMedia(chipId, { assetId })).then(
      (facts) => live && setAnswer({ key: at, reading: { state: 'ready', facts: facts !== null && typeof facts === 'object' ? (facts as MediaFacts) : null } }),
      (e: unknown) => live && setAnswer({ key: at, reading: { state: 'failed', error: failureText(e) } }));
    return () => {
      live = false;
    };
  }, [chipId, assetId]);
  const reading: Reading = answer.key === key ? answer.reading : { state: 'loading' };
  return (
    <section className="kit-media-probe" aria-label={label} data-state={reading.state}>
      {reading.state === 'loading' && <p className="kit-muted">Reading the file…</p>}
      {reading.state === 'failed' && <p className="kit-error" role="alert">{`Couldn't read the file: ${reading.error}`}</p>}
      {reading.state === 'ready' && (reading.facts === null
        ? <p className="kit-muted">This file holds no picture or sound the probe knows.</p>
        : (
          <dl className="kit-facts">
            {mediaFactRows(reading.facts).map(([k, v]) => (
              <div key={k} className="kit-fact"><dt>{k}</dt><dd>{v}</dd></div>
            ))}
          </dl>
        ))}
    </section>
  );
}
