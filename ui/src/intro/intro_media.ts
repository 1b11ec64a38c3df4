// The posters and videos of the intro's scenes. The build makes them from the
// interface's own screens (tools/intro_media.mjs) into its own tree, which
// "@intro-media" names; a build without them (no ffmpeg or chromium) finds
// none, and each scene draws its shapes instead.
export interface SceneMedia {
  poster: string;
  video: string;
}

const FILES = import.meta.glob<string>('@intro-media/*.{png,webm}', { eager: true, query: '?url', import: 'default' });

export function mediaIndex(files: Readonly<Record<string, string>>): ReadonlyMap<string, SceneMedia> {
  const found = new Map<string, Partial<SceneMedia>>();
  for (const [file, url] of Object.entries(files)) {
    const m = /([^/]+)\.(png|webm)$/.exec(file);
    if (!m) continue;
    const entry = found.get(m[1]!) ?? {};
    if (m[2] === 'png') entry.poster = url;
    else entry.video = url;
    found.set(m[1]!, entry);
  }
  const whole = new Map<string, SceneMedia>();
  for (const [id, e] of found) if (e.poster && e.video) whole.set(id, { poster: e.poster, video: e.video });
  return whole;
}

export const SCENE_MEDIA = mediaIndex(FILES);
