// The model viewer, loaded on first use: the stage (use_viewer_stage), its
// toolbar, the render settings, the material slots, the animation bar, review
// pins and markup, and the overlays that say what is loading, missing or failed.
import '../styles/viewer.css';
import { useEffect, useMemo, useState } from 'react';
import { readKey, writeKey } from '../storage/local_store';
import { AnimationBar } from './AnimationBar';
import { lightingPackList } from './environment';
import { TEXTURE_EXTENSIONS } from './file_group';
import { RenderPanel } from './RenderPanel';
import { ReviewLayer } from './ReviewLayer';
import { readSlotBindings, type SlotBindings } from './slot_config';
import { SlotPanel } from './SlotPanel';
import { clipFrames, statsLines, unresolvedLines, type DisplayMode, type ViewChannel } from './stage_rules';
import { offeredSets, type VaultMaterialInput } from './texture_sets';
import { useViewerStage } from './use_viewer_stage';
import { ViewerToolbar, type Panel, type Tool } from './ViewerToolbar';
import type { ModelViewerProps, ReviewItem } from './viewer_props';

const ADVANCED_OPEN = 'novra.vault.renderAdvancedOpen';

export default function ModelViewer(props: ModelViewerProps) {
  const chrome = props.chrome ?? 'dock';
  const [mode, setMode] = useState<DisplayMode>('shaded');
  const [ownChannel, setOwnChannel] = useState<ViewChannel>('none');
  const channel = props.viewChannel ?? ownChannel;
  const [grey, setGrey] = useState(false);
  const [spin, setSpin] = useState(false);
  const [safeFrame, setSafeFrame] = useState(false);
  const [panel, setPanel] = useState<Panel>('none');
  const bindingsKey = JSON.stringify(props.slotBindings ?? null);
  const [bindings, setBindings] = useState<{ key: string; value: SlotBindings }>(() => ({ key: bindingsKey, value: readSlotBindings(props.slotBindings) }));
  // A caller's new bindings replace the ones edited here.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const fromCaller = useMemo(() => readSlotBindings(props.slotBindings), [bindingsKey]);
  const slotBindings = bindings.key === bindingsKey ? bindings.value : fromCaller;
  const [advanced, setAdvanced] = useState(() => readKey(ADVANCED_OPEN) === '1');
  const [clip, setClip] = useState(props.animation?.clip ?? 0);
  const [playing, setPlaying] = useState(props.animation?.playing ?? false);
  const [loop, setLoop] = useState(props.animation?.loop ?? true);
  const [speed, setSpeed] = useState(props.animation?.speed ?? 1);
  const [tool, setTool] = useState<Tool>('none');
  const [review, setReview] = useState<ReviewItem[]>(props.review ?? []);
  // The lighting pack's HDR environments, listed once the panel first opens.
  const [packEnvs, setPackEnvs] = useState<{ id: string; label: string }[]>([]);

  const files = props.source?.files;
  const group = useMemo(() => ({ files: files ?? [] }), [files]);
  const materialsKey = JSON.stringify(props.materials ?? null);
  const sets = useMemo(() => offeredSets(group, Array.isArray(props.materials) ? (props.materials as VaultMaterialInput[]) : []),
    // The key stands for the materials it is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [group, materialsKey]);
  const textureNames = useMemo(() => group.files.map((f) => f.name).filter((n) => TEXTURE_EXTENSIONS.has(n.slice(n.lastIndexOf('.') + 1).toLowerCase())), [group]);

  const {
    host, stage, load, lost, reload, settings, envSetting, change, slotNames, clips, playhead, seek,
    beauty, beautyAvailable, toggleBeauty, samples, beautyError, envError,
  } = useViewerStage(props, { chrome, mode, channel, spin, slotBindings, sets, group, clip, loop, speed, playing });

  const changeSlots = (next: SlotBindings) => {
    setBindings({ key: bindingsKey, value: next });
    props.onSlotBindingsChange?.(next);
  };

  useEffect(() => {
    if (panel !== 'render') return;
    let gone = false;
    void lightingPackList().then((list) => {
      if (!gone) setPackEnvs(list.map((e) => ({ id: `hdri:${e.name}`, label: e.name })));
    });
    return () => {
      gone = true;
    };
  }, [panel]);

  const chooseChannel = (c: ViewChannel) => {
    setOwnChannel(c);
    props.onViewChannelChange?.(c);
  };
  const take = (px: number) => {
    const shot = stage.current?.capture(px);
    if (shot) props.onCaptureRender?.(shot);
  };
  const local = props.source?.kind !== 'server';
  const rebake = () => {
    const shot = stage.current?.snapshot();
    if (shot) props.onRebakeThumbnail?.(shot);
  };
  const updateReview = (items: ReviewItem[]) => {
    setReview(items);
    props.onReviewChange?.(items);
  };

  const current = clips[clip];
  const frames = current ? clipFrames(current.duration) : 0;
  const frameNow = current ? Math.min(frames, Math.round((playhead / Math.max(0.0001, current.duration)) * frames)) : 0;
  const seekFrame = (f: number) => {
    if (!current) return;
    seek((Math.max(0, Math.min(frames, f)) / frames) * current.duration);
  };

  return (
    <div className={`model-viewer model-viewer--${chrome}`} data-loading={load.state === 'loading' ? '1' : undefined}>
      {chrome !== 'bare' && (
        <ViewerToolbar mode={mode} setMode={setMode} channel={channel} chooseChannel={chooseChannel} grey={grey} setGrey={setGrey}
          beautyAvailable={beautyAvailable} beauty={beauty} toggleBeauty={() => void toggleBeauty()}
          spin={spin} setSpin={setSpin} safeFrame={safeFrame} setSafeFrame={setSafeFrame}
          grid={settings.grid} setGrid={(on) => change('grid', on)} recenter={() => stage.current?.recenter()}
          take={take} canRebake={local && props.meta?.bakeable !== false} local={local} rebake={rebake}
          tool={tool} setTool={setTool} panel={panel} setPanel={setPanel} />
      )}
      <div className="viewer-stage" style={grey ? { filter: 'grayscale(1)' } : undefined}>
        <div className="viewer-host" ref={host} onContextMenu={(e) => e.preventDefault()} />
        {safeFrame && <div className="viewer-safe-frame" aria-hidden="true" />}
        {tool !== 'none' || review.length > 0 ? <ReviewLayer tool={tool} review={review} onChange={updateReview} /> : null}
        {load.state === 'loading' && <p className="viewer-note viewer-loading">loading model…</p>}
        {load.state === 'failed' && <p className="viewer-note viewer-error" role="alert">Could not load: {load.error}</p>}
        {load.state === 'ready' && chrome !== 'bare' && (
          <ul className="viewer-stats" aria-label="Statistics">
            {statsLines(load.stats).map((l) => <li key={l}>{l}</li>)}
          </ul>
        )}
        {load.state === 'ready' && load.unresolvedNames.length > 0 && (
          <div className="viewer-unresolved" role="status">
            {unresolvedLines(load.unresolvedNames).map((l) => <p key={l}>{l}</p>)}
          </div>
        )}
        {beauty === 'on' && samples !== null && <p className="viewer-samples">{samples} samples</p>}
        {envError && <p className="viewer-env-error" role="alert">{envError}</p>}
        {beautyError && <p className="viewer-samples viewer-error" role="alert">Beauty could not start: {beautyError}</p>}
        {lost && (
          <div className="viewer-lost" role="alert">
            <p>The 3D context was lost.</p>
            <button type="button" onClick={reload}>Reload</button>
          </div>
        )}
        {panel === 'slots' && load.state === 'ready' && (
          <SlotPanel slots={slotNames} sets={sets} textures={textureNames} bindings={slotBindings} onChange={changeSlots} />
        )}
        {panel === 'render' && (
          <RenderPanel settings={settings} env={envSetting} packEnvs={packEnvs} change={change} advanced={advanced}
            setAdvanced={(open) => { writeKey(ADVANCED_OPEN, open ? '1' : '0'); setAdvanced(open); }} />
        )}
      </div>
      {clips.length > 0 && chrome !== 'bare' && (
        <AnimationBar clips={clips} clip={clip} setClip={setClip} frames={frames} frameNow={frameNow} seekFrame={seekFrame}
          playing={playing} setPlaying={setPlaying} speed={speed} setSpeed={setSpeed} loop={loop} setLoop={setLoop} beauty={beauty} />
      )}
    </div>
  );
}
