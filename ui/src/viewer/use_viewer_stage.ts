// The model viewer's stage as a hook: it builds the three.js stage once per
// mount (and again after "Reload"), loads the model into it, keeps the render
// settings, and pushes every view choice of the viewer's panels into it.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { FileGroup } from './file_group';
import { loadModel, modelStats, type ModelStats } from './loaders';
import { loadProcedural } from './procedural';
import { slotPlan, type SlotBindings, type SlotPlan } from './slot_config';
import { ViewerStage } from './stage';
import type { Chrome, DisplayMode, ViewChannel } from './stage_rules';
import type { offeredSets } from './texture_sets';
import { readViewerSettings, storeViewerSetting, type ViewerSettings } from './viewer_settings';
import type { ModelViewerProps } from './viewer_props';

export type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; stats: ModelStats; unresolvedNames: string[] };
export type Beauty = 'off' | 'building' | 'on';
export type Clip = { name: string; duration: number };
export type ChangeSetting = <K extends keyof ViewerSettings>(name: K, value: ViewerSettings[K]) => void;

// What the viewer's panels have chosen, for the stage to show.
export interface StageView {
  chrome: Chrome;
  mode: DisplayMode;
  channel: ViewChannel;
  spin: boolean;
  slotBindings: SlotBindings;
  sets: ReturnType<typeof offeredSets>;
  group: FileGroup;
  clip: number;
  loop: boolean;
  speed: number;
  playing: boolean;
}

export interface ViewerStageState {
  host: RefObject<HTMLDivElement | null>;
  stage: RefObject<ViewerStage | null>;
  load: Load;
  lost: boolean;
  reload: () => void;
  settings: ViewerSettings;
  envSetting: string;
  change: ChangeSetting;
  slotNames: string[];
  clips: Clip[];
  playhead: number;
  seek: (seconds: number) => void;
  beauty: Beauty;
  beautyAvailable: boolean;
  toggleBeauty: () => Promise<void>;
  samples: number | null;
  beautyError: string | null;
  envError: string | null;
}

function accentColour(el: HTMLElement): string {
  return getComputedStyle(el).getPropertyValue('--accent').trim() || '#ff805e';
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useViewerStage(props: ModelViewerProps, view: StageView): ViewerStageState {
  const { chrome } = view;
  const host = useRef<HTMLDivElement>(null);
  const stage = useRef<ViewerStage | null>(null);
  const [generation, setGeneration] = useState(0);
  const [lost, setLost] = useState(false);
  const [settings, setSettings] = useState<ViewerSettings>(() => readViewerSettings());
  // What the last load gave, for the inputs it was made from; other inputs are still loading.
  const [result, setResult] = useState<{ key: string; load: Load }>({ key: '', load: { state: 'loading' } });
  const [stageError, setStageError] = useState<string | null>(null);
  const [beauty, setBeauty] = useState<Beauty>('off');
  const [beautyAvailable, setBeautyAvailable] = useState(false);
  const [samples, setSamples] = useState<number | null>(null);
  const [beautyError, setBeautyError] = useState<string | null>(null);
  const [envError, setEnvError] = useState<string | null>(null);
  const [slotNames, setSlotNames] = useState<string[]>([]);
  const [clips, setClips] = useState<Clip[]>([]);
  const [playhead, setPlayhead] = useState(0);
  const envSetting = props.env ?? settings.env;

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
      queueMicrotask(() => setStageError(message(e)));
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
      if (!stale) setResult({ key: loadKey, load: { state: 'failed', error: message(e) } });
    });
    return () => {
      stale = true;
    };
    // The key stands for the inputs it is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadKey, onModelInfo]);

  const { slotBindings, sets, group } = view;
  useEffect(() => {
    const s = stage.current;
    if (!s || load.state !== 'ready') return;
    const plans = new Map<string, SlotPlan>();
    for (const [name, config] of Object.entries(slotBindings)) plans.set(name, slotPlan(config, sets, group));
    void s.applySlots(plans);
  }, [slotBindings, sets, group, load.state, generation]);

  const { mode, channel, spin, clip, loop, speed, playing } = view;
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

  const change: ChangeSetting = (name, value) => {
    storeViewerSetting(name, value);
    setSettings((s) => ({ ...s, [name]: value }));
    if (name === 'env') props.onEnvChange?.(value as string);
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
      setBeautyError(message(e));
    }
  };
  const seek = (seconds: number) => {
    stage.current?.seek(seconds);
    setPlayhead(seconds);
  };
  const reload = () => {
    setLost(false);
    setBeauty('off');
    setGeneration((g) => g + 1);
  };

  return {
    host, stage, load, lost, reload, settings, envSetting, change, slotNames, clips, playhead, seek,
    beauty, beautyAvailable, toggleBeauty, samples, beautyError, envError,
  };
}
