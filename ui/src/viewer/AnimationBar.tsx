// The viewer's animation bar: the clip, first frame, play and step, the frame
// slider, the speed and looping.
import { BEAUTY_PAUSES_PLAYBACK, frameLabel } from './stage_rules';
import type { Beauty, Clip } from './use_viewer_stage';

export interface AnimationBarProps {
  clips: Clip[];
  clip: number;
  setClip: (clip: number) => void;
  frames: number;
  frameNow: number;
  seekFrame: (frame: number) => void;
  playing: boolean;
  setPlaying: (playing: boolean) => void;
  speed: number;
  setSpeed: (speed: number) => void;
  loop: boolean;
  setLoop: (loop: boolean) => void;
  beauty: Beauty;
}

export function AnimationBar(p: AnimationBarProps) {
  const { beauty, frames, frameNow } = p;
  return (
    <div className="viewer-anim" aria-label="Animation">
      <select aria-label="Clip" value={p.clip} onChange={(e) => p.setClip(Number(e.target.value))}>
        {p.clips.map((c, i) => <option key={i} value={i}>{c.name} ({c.duration.toFixed(2)} s)</option>)}
      </select>
      <button type="button" onClick={() => p.seekFrame(0)}>First frame</button>
      <button type="button" disabled={beauty !== 'off'} title={beauty !== 'off' ? BEAUTY_PAUSES_PLAYBACK : undefined} onClick={() => p.setPlaying(!p.playing)}>
        {p.playing ? 'Pause' : 'Play'}
      </button>
      <button type="button" onClick={() => p.seekFrame(frameNow + 1)}>Step</button>
      <input type="range" aria-label="Frame" min={0} max={frames} value={frameNow} onChange={(e) => p.seekFrame(Number(e.target.value))} />
      <span className="viewer-frame">{frameLabel(frameNow, frames)}</span>
      <select aria-label="Speed" value={p.speed} onChange={(e) => p.setSpeed(Number(e.target.value))}>
        {[0.25, 0.5, 1, 2].map((v) => <option key={v} value={v}>{v}×</option>)}
      </select>
      <label><input type="checkbox" checked={p.loop} onChange={(e) => p.setLoop(e.target.checked)} /> Loop</label>
      {beauty !== 'off' && <span className="muted">{BEAUTY_PAUSES_PLAYBACK}</span>}
    </div>
  );
}
