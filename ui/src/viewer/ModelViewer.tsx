// The model viewer, loaded on first use: the stage, its toolbar, the
// render settings, the material slots, the animation bar, review pins and
// markup, and the overlays that say what is loading, missing or failed.
import '../styles/viewer.css';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { readKey, writeKey } from '../storage/local_store';
import { ENVIRONMENTS, lightingPackList } from './environment';
import { FLOOR_PROPS, loadModel, modelStats, type ModelStats } from './loaders';
import { loadProcedural } from './procedural';
import { readSlotBindings, slotPlan, type SlotBindings, type SlotPlan } from './slot_config';
import { SlotPanel } from './SlotPanel';
import { TEXTURE_EXTENSIONS } from './file_group';
import { offeredSets, type VaultMaterialInput } from './texture_sets';
import { ViewerStage } from './stage';
import {
  BEAUTY_PAUSES_PLAYBACK, clipFrames, DISPLAY_MODES, frameLabel, REBAKE_LOCAL_ONLY, RENDER_SIZES, renderSizeHint, statsLines,
  unresolvedLines, VIEW_CHANNELS, type DisplayMode, type ViewChannel,
} from './stage_rules';
import { readViewerSettings, storeViewerSetting, type ViewerSettings } from './viewer_settings';
import type { ModelViewerProps, ReviewItem } from './viewer_props';

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; stats: ModelStats; unresolvedNames: string[] };
type Tool = 'none' | 'annotate' | 'markup';
const ADVANCED_OPEN = 'novra.vault.renderAdvancedOpen';

function accentColour(el: HTMLElement): string {
  return getComputedStyle(el).getPropertyValue('--accent').trim() || '#ff805e';
}

export default function ModelViewer(props: ModelViewerProps) {
  const chrome = props.chrome ?? 'dock';
  const host = useRef<HTMLDivElement>(null);
  const stage = useRef<ViewerStage | null>(null);
  const [generation, setGeneration] = useState(0);
  const [lost, setLost] = useState(false);
  const [settings, setSettings] = useState<ViewerSettings>(() => readViewerSettings());
  // What the last load gave, for the inputs it was made from; other inputs are still loading.
  const [result, setResult] = useState<{ key: string; load: Load }>({ key: '', load: { state: 'loading' } });
  const [stageError, setStageError] = useState<string | null>(null);
  const [mode, setMode] = useState<DisplayMode>('shaded');
  const [ownChannel, setOwnChannel] = useState<ViewChannel>('none');
  const channel = props.viewChannel ?? ownChannel;
  const [grey, setGrey] = useState(false);
  const [spin, setSpin] = useState(false);
  const [safeFrame, setSafeFrame] = useState(false);
  const [beauty, setBeauty] = useState<'off' | 'building' | 'on'>('off');
  const [beautyAvailable, setBeautyAvailable] = useState(false);
  const [samples, setSamples] = useState<number | null>(null);
  const [beautyError, setBeautyError] = useState<string | null>(null);
  const [envError, setEnvError] = useState<string | null>(null);
  const [panel, setPanel] = useState<'none' | 'render' | 'slots'>('none');
  const [slotNames, setSlotNames] = useState<string[]>([]);
  const bindingsKey = JSON.stringify(props.slotBindings ?? null);
  const [bindings, setBindings] = useState<{ key: string; value: SlotBindings }>(() => ({ key: bindingsKey, value: readSlotBindings(props.slotBindings) }));
  // A caller's new bindings replace the ones edited here.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const fromCaller = useMemo(() => readSlotBindings(props.slotBindings), [bindingsKey]);
  const slotBindings = bindings.key === bindingsKey ? bindings.value : fromCaller;
  const [advanced, setAdvanced] = useState(() => readKey(ADVANCED_OPEN) === '1');
  const [clips, setClips] = useState<{ name: string; duration: number }[]>([]);
  const [clip, setClip] = useState(props.animation?.clip ?? 0);
  const [playing, setPlaying] = useState(props.animation?.playing ?? false);
  const [loop, setLoop] = useState(props.animation?.loop ?? true);
  const [speed, setSpeed] = useState(props.animation?.speed ?? 1);
  const [playhead, setPlayhead] = useState(0);
  const [tool, setTool] = useState<Tool>('none');
  const [review, setReview] = useState<ReviewItem[]>(props.review ?? []);
  const drawing = useRef<[number, number][] | null>(null);
  const envSetting = props.env ?? settings.env;
  // The lighting pack's HDR environments, listed once the panel first opens.
  const [packEnvs, setPackEnvs] = useState<{ id: string; label: string }[]>([]);

  // The stage is built once per mount, and again after "Reload".
  useEffect(() => {
    const el = host.current!;
    let made: ViewerStage;
    try {
      made = new ViewerStage(el, readViewerSettings(), chrome, {
        onContextLost: () => setLost(true),
        onSamples: setSamples,
        onPlayhead: setPlayhead,
        onEnvError: setEnvError,
      });
    } catch (e) {
      // No WebGL here: said once the effect is over.
      queueMicrotask(() => setStageError(e instanceof Error ? e.message : String(e)));
      return;
    }
    made.accent = accentColour(el);
    stage.current = made;
    queueMicrotask(() => setBeautyAvailable(made.beautyAvailable));
    const envrot = (e: Event) => {
      const value = (e as CustomEvent<number>).detail;
      storeViewerSetting('envRotation', value);
      setSettings((s) => ({ ...s, envRotation: value }));
    };
    el.addEventListener('viewer-envrot', envrot);
    return () => {
      el.removeEventListener('viewer-envrot', envrot);
      made.dispose();
      stage.current = null;
    };
  }, [chrome, generation]);

  const sourceUrl = props.source?.url;
  const ext = props.meta?.ext ?? '';
  const files = props.source?.files;
  const onModelInfo = props.onModelInfo;
  const loadKey = JSON.stringify([sourceUrl, ext, files, props.procedural, props.meta?.name, props.texturesKey, generation]);
  const load: Load = stageError ? { state: 'failed', error: stageError } : result.key === loadKey ? result.load : { state: 'loading' };
  useEffect(() => {
    const s = stage.current;
    if (!s) return;
    let stale = false;
    const loading = props.procedural || !sourceUrl
      ? Promise.resolve({ object: loadProcedural(props.procedural ?? 'sphere'), unresolved: 0, unresolvedNames: [], animations: [] })
      : loadModel(ext, { url: sourceUrl, group: { files: files ?? [{ name: props.meta?.name ?? sourceUrl, url: sourceUrl }] }, renderer: s.renderer });
    loading.then((m) => {
      if (stale) return;
      s.setModel(m.object, m.animations, !(ext.toLowerCase() === 'gltf' || ext.toLowerCase() === 'glb'));
      setSlotNames(s.slotNames);
      const stats = modelStats(m.object);
      const list = m.animations.map((a) => ({ name: a.name || 'Clip', duration: a.duration }));
      setClips(list);
      setResult({ key: loadKey, load: { state: 'ready', stats, unresolvedNames: m.unresolvedNames } });
      onModelInfo?.({ ...stats, unresolved: m.unresolved, unresolvedNames: m.unresolvedNames, clips: list });
    }, (e: unknown) => {
      if (!stale) setResult({ key: loadKey, load: { state: 'failed', error: e instanceof Error ? e.message : String(e) } });
    });
    return () => {
      stale = true;
    };
    // The key stands for the inputs it is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadKey, onModelInfo]);

  const group = useMemo(() => ({ files: files ?? [] }), [files]);
  const materialsKey = JSON.stringify(props.materials ?? null);
  const sets = useMemo(() => offeredSets(group, Array.isArray(props.materials) ? (props.materials as VaultMaterialInput[]) : []),
    // The key stands for the materials it is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [group, materialsKey]);
  const textureNames = useMemo(() => group.files.map((f) => f.name).filter((n) => TEXTURE_EXTENSIONS.has(n.slice(n.lastIndexOf('.') + 1).toLowerCase())), [group]);
  useEffect(() => {
    const s = stage.current;
    if (!s || load.state !== 'ready') return;
    const plans = new Map<string, SlotPlan>();
    for (const [name, config] of Object.entries(slotBindings)) plans.set(name, slotPlan(config, sets, group));
    void s.applySlots(plans);
  }, [slotBindings, sets, group, load.state, generation]);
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

  useEffect(() => {
    stage.current?.applySettings({ ...settings, env: envSetting });
  }, [settings, envSetting, generation]);
  useEffect(() => stage.current?.setDisplayMode(mode), [mode, generation, load.state]);
  useEffect(() => stage.current?.setChannel(channel), [channel, generation, load.state]);
  useEffect(() => stage.current?.setSpin(spin), [spin, generation]);
  useEffect(() => {
    if (clips.length === 0) return;
    stage.current?.playClip(clip, { loop, speed, playing: playing && beauty === 'off' });
  }, [clip, loop, speed, clips, playing, beauty]);

  const change = <K extends keyof ViewerSettings>(name: K, value: ViewerSettings[K]) => {
    storeViewerSetting(name, value);
    setSettings((s) => ({ ...s, [name]: value }));
    if (name === 'env') props.onEnvChange?.(value as string);
  };
  const chooseChannel = (c: ViewChannel) => {
    setOwnChannel(c);
    props.onViewChannelChange?.(c);
  };
  const toggleBeauty = async () => {
    const s = stage.current;
    if (!s) return;
    if (beauty !== 'off') {
      await s.setBeauty(false);
      setBeauty('off');
      return;
    }
    setBeauty('building');
    setBeautyError(null);
    try {
      setBeauty((await s.setBeauty(true)) ? 'on' : 'off');
    } catch (e) {
      setBeauty('off');
      setBeautyError(e instanceof Error ? e.message : String(e));
    }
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

  const place = useCallback((e: ReactPointerEvent<HTMLElement>): [number, number] => {
    const r = e.currentTarget.getBoundingClientRect();
    return [(e.clientX - r.left) / Math.max(1, r.width), (e.clientY - r.top) / Math.max(1, r.height)];
  }, []);
  const updateReview = (items: ReviewItem[]) => {
    setReview(items);
    props.onReviewChange?.(items);
  };
  const reviewDown = (e: ReactPointerEvent<HTMLElement>) => {
    const [x, y] = place(e);
    if (tool === 'annotate') updateReview([...review, { id: `pin-${review.length + 1}`, kind: 'pin', x, y }]);
    if (tool === 'markup') drawing.current = [[x, y]];
  };
  const reviewMove = (e: ReactPointerEvent<HTMLElement>) => {
    if (drawing.current) drawing.current.push(place(e));
  };
  const reviewUp = () => {
    const path = drawing.current;
    drawing.current = null;
    if (path && path.length > 1) updateReview([...review, { id: `mark-${review.length + 1}`, kind: 'markup', x: path[0]![0], y: path[0]![1], path }]);
  };

  const current = clips[clip];
  const frames = current ? clipFrames(current.duration) : 0;
  const frameNow = current ? Math.min(frames, Math.round((playhead / Math.max(0.0001, current.duration)) * frames)) : 0;
  const seekFrame = (f: number) => {
    if (!current) return;
    const t = (Math.max(0, Math.min(frames, f)) / frames) * current.duration;
    stage.current?.seek(t);
    setPlayhead(t);
  };

  return (
    <div className={`model-viewer model-viewer--${chrome}`} data-loading={load.state === 'loading' ? '1' : undefined}>
      {chrome !== 'bare' && (
        <div className="viewer-toolbar" role="toolbar" aria-label="Viewer">
          <div className="viewer-seg" role="radiogroup" aria-label="Display mode">
            {DISPLAY_MODES.map((d) => (
              <button key={d.mode} type="button" role="radio" aria-checked={mode === d.mode} onClick={() => setMode(d.mode)}>{d.label}</button>
            ))}
          </div>
          <label className="viewer-select">
            <span className="sr-only">Channel</span>
            <select aria-label="Channel" value={channel} onChange={(e) => chooseChannel(e.target.value as ViewChannel)}>
              {VIEW_CHANNELS.map((c) => <option key={c.channel} value={c.channel}>{c.label}</option>)}
            </select>
          </label>
          <button type="button" aria-pressed={grey} onClick={() => setGrey(!grey)}>Greyscale</button>
          {beautyAvailable && (
            <button type="button" aria-pressed={beauty !== 'off'} onClick={() => void toggleBeauty()}>
              {beauty === 'building' ? 'Building…' : 'Beauty'}
            </button>
          )}
          <button type="button" aria-pressed={spin} onClick={() => setSpin(!spin)}>Turntable spin</button>
          <button type="button" aria-pressed={safeFrame} onClick={() => setSafeFrame(!safeFrame)}>Safe frame</button>
          <button type="button" aria-pressed={settings.grid} onClick={() => change('grid', !settings.grid)}>Grid</button>
          <button type="button" onClick={() => stage.current?.recenter()}>Recenter camera</button>
          <span className="viewer-group" aria-label="Take render">
            <span className="viewer-group-label">Take render</span>
            {RENDER_SIZES.map((r) => (
              <button key={r.label} type="button" title={renderSizeHint(r.label, r.px)} onClick={() => take(r.px)}>{r.label}</button>
            ))}
          </span>
          <button type="button" disabled={!local || props.meta?.bakeable === false} title={local ? 'Re-bake thumbnail' : REBAKE_LOCAL_ONLY} onClick={rebake}>
            Re-bake thumbnail
          </button>
          <button type="button" aria-pressed={tool === 'annotate'} onClick={() => setTool(tool === 'annotate' ? 'none' : 'annotate')}>Annotate</button>
          <button type="button" aria-pressed={tool === 'markup'} onClick={() => setTool(tool === 'markup' ? 'none' : 'markup')}>Markup</button>
          <button type="button" aria-expanded={panel === 'slots'} onClick={() => setPanel(panel === 'slots' ? 'none' : 'slots')}>Materials</button>
          <button type="button" aria-expanded={panel === 'render'} onClick={() => setPanel(panel === 'render' ? 'none' : 'render')}>Render settings</button>
        </div>
      )}
      <div className="viewer-stage" style={grey ? { filter: 'grayscale(1)' } : undefined}>
        <div className="viewer-host" ref={host} onContextMenu={(e) => e.preventDefault()} />
        {safeFrame && <div className="viewer-safe-frame" aria-hidden="true" />}
        {tool !== 'none' || review.length > 0 ? (
          <div className={`viewer-review${tool !== 'none' ? ' viewer-review--active' : ''}`} onPointerDown={reviewDown} onPointerMove={reviewMove} onPointerUp={reviewUp}>
            <svg viewBox="0 0 1 1" preserveAspectRatio="none" aria-hidden="true">
              {review.filter((r) => r.kind === 'markup').map((r) => (
                <polyline key={r.id} points={(r.path ?? []).map(([x, y]) => `${x},${y}`).join(' ')} />
              ))}
            </svg>
            {review.filter((r) => r.kind === 'pin').map((r, i) => (
              <span key={r.id} className="viewer-pin" style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%` }}>{i + 1}</span>
            ))}
          </div>
        ) : null}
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
            <button type="button" onClick={() => { setLost(false); setBeauty('off'); setGeneration((g) => g + 1); }}>Reload</button>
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
        <div className="viewer-anim" aria-label="Animation">
          <select aria-label="Clip" value={clip} onChange={(e) => setClip(Number(e.target.value))}>
            {clips.map((c, i) => <option key={i} value={i}>{c.name} ({c.duration.toFixed(2)} s)</option>)}
          </select>
          <button type="button" onClick={() => seekFrame(0)}>First frame</button>
          <button type="button" disabled={beauty !== 'off'} title={beauty !== 'off' ? BEAUTY_PAUSES_PLAYBACK : undefined} onClick={() => setPlaying(!playing)}>
            {playing ? 'Pause' : 'Play'}
          </button>
          <button type="button" onClick={() => seekFrame(frameNow + 1)}>Step</button>
          <input type="range" aria-label="Frame" min={0} max={frames} value={frameNow} onChange={(e) => seekFrame(Number(e.target.value))} />
          <span className="viewer-frame">{frameLabel(frameNow, frames)}</span>
          <select aria-label="Speed" value={speed} onChange={(e) => setSpeed(Number(e.target.value))}>
            {[0.25, 0.5, 1, 2].map((v) => <option key={v} value={v}>{v}×</option>)}
          </select>
          <label><input type="checkbox" checked={loop} onChange={(e) => setLoop(e.target.checked)} /> Loop</label>
          {beauty !== 'off' && <span className="muted">{BEAUTY_PAUSES_PLAYBACK}</span>}
        </div>
      )}
    </div>
  );
}

type Change = <K extends keyof ViewerSettings>(name: K, value: ViewerSettings[K]) => void;

function Slider({ label, value, min, max, step, onChange }: { label: string; value: number; min: number; max: number; step: number; onChange: (v: number) => void }) {
  return (
    <label className="viewer-row">
      <span>{label}</span>
      <input type="range" min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <output>{Number.isInteger(step) ? value : value.toFixed(2)}</output>
    </label>
  );
}

function Toggle({ label, value, onChange }: { label: string; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="viewer-row viewer-row--toggle">
      <span>{label}</span>
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

function RenderPanel({ settings: s, env, packEnvs, change, advanced, setAdvanced }: {
  settings: ViewerSettings; env: string; packEnvs: { id: string; label: string }[]; change: Change; advanced: boolean; setAdvanced: (open: boolean) => void;
}) {
  return (
    <div className="viewer-panel" role="dialog" aria-label="Render settings">
      <label className="viewer-row">
        <span>Environment</span>
        <select value={env} onChange={(e) => change('env', e.target.value)}>
          {ENVIRONMENTS.map((e) => <option key={e.id} value={e.id}>{e.label}</option>)}
          {packEnvs.length > 0 && (
            <optgroup label="Lighting pack">
              {packEnvs.map((e) => <option key={e.id} value={e.id}>{e.label}</option>)}
            </optgroup>
          )}
          {env.startsWith('hdri:') && !packEnvs.some((e) => e.id === env) && <option value={env}>{env.slice(5)}</option>}
        </select>
      </label>
      <Slider label="Environment intensity" value={s.envIntensity} min={0} max={3} step={0.05} onChange={(v) => v > 0 && change('envIntensity', v)} />
      <Slider label="Environment rotation" value={s.envRotation} min={0} max={360} step={1} onChange={(v) => change('envRotation', v)} />
      <Toggle label="Environment as backdrop" value={s.envBackdrop} onChange={(v) => change('envBackdrop', v)} />
      <label className="viewer-row">
        <span>Tone</span>
        <select value={s.tonemap} onChange={(e) => change('tonemap', e.target.value)}>
          <option value="filmic">Filmic</option><option value="punchy">Punchy</option><option value="neutral">Neutral</option>
        </select>
      </label>
      <Slider label="Exposure" value={s.exposure} min={0} max={3} step={0.05} onChange={(v) => change('exposure', v)} />
      <Toggle label="Soft light box" value={s.softbox} onChange={(v) => change('softbox', v)} />
      <Slider label="Eye height" value={s.eyeHeight} min={-0.35} max={0.35} step={0.01} onChange={(v) => change('eyeHeight', v)} />
      <Toggle label="Floor" value={s.floor} onChange={(v) => change('floor', v)} />
      <Toggle label="Floor reflection" value={s.floorReflect} onChange={(v) => change('floorReflect', v)} />
      <label className="viewer-row">
        <span>Turntable</span>
        <select value={s.floorProp} onChange={(e) => change('floorProp', e.target.value)}>
          {FLOOR_PROPS.map((p) => <option key={p.name} value={p.name}>{p.label}</option>)}
        </select>
      </label>
      <Slider label="Turntable height" value={s.floorHeight} min={-1} max={1} step={0.01} onChange={(v) => change('floorHeight', v)} />
      <Toggle label="Post effects" value={s.fx} onChange={(v) => change('fx', v)} />
      <button type="button" className="viewer-advanced" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>Advanced</button>
      {advanced && (
        <>
          <Toggle label="Ambient occlusion" value={s.aoOn} onChange={(v) => change('aoOn', v)} />
          <Slider label="Occlusion strength" value={s.ao} min={0} max={2} step={0.05} onChange={(v) => change('ao', v)} />
          <Toggle label="Bloom" value={s.bloomOn} onChange={(v) => change('bloomOn', v)} />
          <Slider label="Bloom amount" value={s.bloom} min={0.02} max={1} step={0.01} onChange={(v) => change('bloom', v)} />
          <Toggle label="Depth of field" value={s.dofOn} onChange={(v) => change('dofOn', v)} />
          <Slider label="Depth of field strength" value={s.dof} min={0} max={1} step={0.05} onChange={(v) => v > 0 && change('dof', v)} />
          <Toggle label="Anti-aliasing" value={s.aa} onChange={(v) => change('aa', v)} />
          <Toggle label="Crisp stills" value={s.crisp} onChange={(v) => change('crisp', v)} />
          <Slider label="Quad-merge angle" value={s.quadMerge} min={1} max={90} step={1} onChange={(v) => change('quadMerge', v)} />
          <Slider label="Beauty minimum samples" value={s.beautyMin} min={1} max={32} step={1} onChange={(v) => change('beautyMin', v)} />
          <Slider label="Beauty maximum samples" value={s.beautyMax} min={16} max={1024} step={16} onChange={(v) => change('beautyMax', v)} />
          <Slider label="Beauty light bounces" value={s.beautyBounces} min={1} max={12} step={1} onChange={(v) => change('beautyBounces', v)} />
          <Toggle label="Beauty denoise" value={s.beautyDenoise} onChange={(v) => change('beautyDenoise', v)} />
          <Slider label="Denoise amount" value={s.beautyDenoiseAmount} min={0.25} max={4} step={0.25} onChange={(v) => change('beautyDenoiseAmount', v)} />
        </>
      )}
    </div>
  );
}
