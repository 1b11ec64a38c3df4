// The model viewer as the kit hands it out: its code, the 3D loaders, the
// decoders and the path tracer load only when first needed.
import { lazy, Suspense } from 'react';
import type { FileGroup } from './file_group';
import type { ModelViewerProps } from './viewer_props';

const load = () => import('./ModelViewer');
const Impl = lazy(load);

export const STAGE_KINDS = ['model'] as const;
// The viewer behaviours a chip may test for before it relies on them.
// What the viewers offer chips: the model stage's own, its render panel, the
// image and video stages of the kit with their compare views, the Substance
// parameter panel and opener, and the media probe's facts.
export const STAGE_FEATURES = ['chrome.metro', 'viewChannel', 'env', 'texturesKey', 'modelInfo', 'procedural.shapes', 'materialEditor',
  'renderMetro', 'animation', 'image.tools', 'image.compare', 'video.metro', 'video.compare', 'video.frameStrip', 'sbs.params', 'sbs.open',
  'media.probe'] as const;

export function preloadStage(): Promise<unknown> {
  return load();
}

export function Stage(props: ModelViewerProps) {
  return (
    <Suspense fallback={<p className="muted viewer-note">loading model…</p>}>
      <Impl {...props} />
    </Suspense>
  );
}

// Loads a model the way the viewer would, without drawing it: the host's
// check of a file before it is kept.
export async function validateModel(ext: string, url: string, files?: FileGroup['files']) {
  const { isModelExt } = await import('./file_group');
  if (!isModelExt(ext)) return { ok: false as const, error: `unsupported model format: ${ext}` };
  const { loadModel, modelStats } = await import('./loaders');
  try {
    const m = await loadModel(ext, { url, group: { files: files ?? [{ name: url, url }] } });
    return { ok: true as const, unresolvedNames: m.unresolvedNames, stats: modelStats(m.object), clips: m.animations.length };
  } catch (e) {
    return { ok: false as const, error: e instanceof Error ? e.message : String(e) };
  }
}

// The generated skies, the studio room and the lighting pack's HDR pictures.
export async function listStageEnvironments(): Promise<{ id: string; label: string }[]> {
  const { ENVIRONMENTS, lightingPackList } = await import('./environment');
  const pack = await lightingPackList();
  return [...ENVIRONMENTS, ...pack.map((e) => ({ id: `hdri:${e.name}`, label: e.name }))];
}
