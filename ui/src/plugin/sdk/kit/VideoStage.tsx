// A video to review frame by frame: play and pause (button, Space or "k"),
// a frame back and forward ("," and "."), the time as a timecode at the
// video's rate, and marks to jump to.
import { useRef, useState, type KeyboardEvent } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function timecode(seconds: number, fps: number): string {
  const total = Math.max(0, Math.round(seconds * fps));
  const frames = total % fps;
  const s = Math.floor(total / fps);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}:${pad(frames)}`;
}

// Space or "k" plays and pauses, "," and "." step a frame back and forward.
export function transportKeys(e: KeyboardEvent, toggle: () => void, step: (frames: number) => void): void {
  if (e.key === ' ' || e.key === 'k') toggle();
  else if (e.key === ',') step(-1);
  else if (e.key === '.') step(1);
  else return;
  e.preventDefault();
}

export function VideoStage({ src, poster, label, fps = 24, marks = [], onTime }: {
  src: string;
  poster?: string;
  label: string;
  fps?: number;
  marks?: { time: number; label: string }[];
  onTime?: (seconds: number) => void;
}) {
  const video = useRef<HTMLVideoElement>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const seek = (t: number) => {
    const v = video.current;
    if (!v) return;
    v.currentTime = Math.max(0, Math.min(Number.isFinite(v.duration) ? v.duration : t, t));
    setTime(v.currentTime);
    onTime?.(v.currentTime);
  };
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => setPlaying(false));
    else v.pause();
  };
  const step = (frames: number) => {
    video.current?.pause();
    seek(time + frames / fps);
  };
  const keys = (e: KeyboardEvent) => transportKeys(e, toggle, step);
  return (
    <figure className="kit-video-stage" aria-label={label}>
      <div className="kit-stage-view" tabIndex={0} onKeyDown={keys} aria-label={`${label}, Space plays, comma and full stop step a frame`}>
        <video ref={video} src={src} poster={poster} preload="metadata" playsInline
          onPlay={() => setPlaying(true)} onPause={() => setPlaying(false)}
          onTimeUpdate={(e) => {
            setTime(e.currentTarget.currentTime);
            onTime?.(e.currentTarget.currentTime);
          }} />
      </div>
      <div className="kit-stage-tools" role="toolbar" aria-label="Video controls">
        <Aria.Button className="btn icon-btn" aria-label="Previous frame" onPress={() => step(-1)}><Icon name="skip_previous" /></Aria.Button>
        <Aria.Button className="btn icon-btn" aria-label={playing ? 'Pause' : 'Play'} onPress={toggle}>
          <Icon name={playing ? 'pause' : 'play_arrow'} />
        </Aria.Button>
        <Aria.Button className="btn icon-btn" aria-label="Next frame" onPress={() => step(1)}><Icon name="skip_next" /></Aria.Button>
        <span className="kit-timecode" aria-label="Time">{timecode(time, fps)}</span>
        {marks.map((m) => (
          <Aria.Button key={`${m.time}-${m.label}`} className="kit-chip kit-mark" onPress={() => seek(m.time)}>{m.label}</Aria.Button>
        ))}
      </div>
    </figure>
  );
}
