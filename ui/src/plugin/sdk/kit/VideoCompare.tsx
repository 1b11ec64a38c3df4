// Two takes of a shot against each other: played, paused and stepped frame by
// frame together (the second follows the first), shown side by side or as a
// wipe with a handle between them.
import { useRef, useState, type KeyboardEvent } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';
import { timecode, transportKeys } from './VideoStage';

export interface CompareTake {
  src: string;
  label: string;
  poster?: string;
}

// How far apart the two may drift while playing before the second is moved.
const DRIFT_S = 0.05;

export function VideoCompare({ a, b, fps = 24, mode: given = 'side', label = 'Compare takes' }: {
  a: CompareTake;
  b: CompareTake;
  fps?: number;
  mode?: 'side' | 'wipe';
  label?: string;
}) {
  const first = useRef<HTMLVideoElement>(null);
  const second = useRef<HTMLVideoElement>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [mode, setMode] = useState<'side' | 'wipe'>(given);
  const [split, setSplit] = useState(50);
  const follow = (force: boolean) => {
    const v = first.current;
    const w = second.current;
    if (!v || !w) return;
    if (force || Math.abs(w.currentTime - v.currentTime) > DRIFT_S) w.currentTime = v.currentTime;
  };
  const seek = (t: number) => {
    const v = first.current;
    if (!v) return;
    v.currentTime = Math.max(0, Math.min(Number.isFinite(v.duration) ? v.duration : t, t));
    setTime(v.currentTime);
    follow(true);
  };
  const toggle = () => {
    const v = first.current;
    const w = second.current;
    if (!v || !w) return;
    if (v.paused) {
      follow(true);
      void Promise.all([v.play(), w.play()]).catch(() => setPlaying(false));
    } else {
      v.pause();
      w.pause();
      follow(true);
    }
  };
  const step = (frames: number) => {
    first.current?.pause();
    second.current?.pause();
    seek(time + frames / fps);
  };
  const keys = (e: KeyboardEvent) => transportKeys(e, toggle, step);
  const wipe = mode === 'wipe';
  return (
    <figure className={`kit-video-compare${wipe ? ' kit-compare-wipe' : ''}`} aria-label={label}>
      <div className="kit-compare-view" tabIndex={0} onKeyDown={keys}
        aria-label={`${label}: ${a.label} and ${b.label}, Space plays both, comma and full stop step a frame`}>
        <div className="kit-compare-take" data-take="a">
          <video ref={first} src={a.src} poster={a.poster} preload="metadata" playsInline muted={false} aria-label={a.label}
            onPlay={() => setPlaying(true)} onPause={() => setPlaying(false)}
            onTimeUpdate={(e) => {
              setTime(e.currentTarget.currentTime);
              follow(false);
            }} />
          {!wipe && <span className="kit-compare-label">{a.label}</span>}
        </div>
        <div className="kit-compare-take" data-take="b" style={wipe ? { clipPath: `inset(0 0 0 ${split}%)` } : undefined}>
          <video ref={second} src={b.src} poster={b.poster} preload="metadata" playsInline muted aria-label={b.label} />
          {!wipe && <span className="kit-compare-label">{b.label}</span>}
        </div>
        {wipe && <span className="kit-compare-handle" style={{ left: `${split}%` }} aria-hidden="true" />}
      </div>
      <div className="kit-stage-tools" role="toolbar" aria-label="Compare controls">
        <Aria.Button className="btn icon-btn" aria-label="Previous frame" onPress={() => step(-1)}><Icon name="skip_previous" /></Aria.Button>
        <Aria.Button className="btn icon-btn" aria-label={playing ? 'Pause both' : 'Play both'} onPress={toggle}>
          <Icon name={playing ? 'pause' : 'play_arrow'} />
        </Aria.Button>
        <Aria.Button className="btn icon-btn" aria-label="Next frame" onPress={() => step(1)}><Icon name="skip_next" /></Aria.Button>
        <span className="kit-timecode" aria-label="Time">{timecode(time, fps)}</span>
        <Aria.ToggleButtonGroup aria-label="Layout" className="segmented small" selectionMode="single" disallowEmptySelection
          selectedKeys={[mode]} onSelectionChange={(k) => setMode(([...k][0] as 'side' | 'wipe' | undefined) ?? 'side')}>
          <Aria.ToggleButton id="side" className="segment">Side by side</Aria.ToggleButton>
          <Aria.ToggleButton id="wipe" className="segment">Wipe</Aria.ToggleButton>
        </Aria.ToggleButtonGroup>
        {wipe && (
          <Aria.Slider className="kit-split" aria-label={`Wipe between ${a.label} and ${b.label}`} value={split} onChange={setSplit}
            minValue={0} maxValue={100}>
            <Aria.SliderTrack className="kit-split-track"><Aria.SliderThumb className="kit-split-thumb" /></Aria.SliderTrack>
          </Aria.Slider>
        )}
      </div>
    </figure>
  );
}
