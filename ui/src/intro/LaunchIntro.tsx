// A short tour shown once after this device moved from the team server to
// the cloud account. Leaving it in any way marks it seen; the app then
// opens on Home.
import { useEffect, useRef, useState } from 'react';
import { Button } from 'react-aria-components';
import './launch_intro.css';
import { INTRO_SCENES, type IntroPosition, nextPosition, previousPosition } from './intro_scenes';
import { SCENE_MEDIA, type SceneMedia } from './intro_media';

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// WebKitGTK's media player reads only web and blob addresses, so a page served
// on the program's own scheme fetches the video and plays it from a blob.
function usePlayableUrl(url: string | undefined): string | undefined {
  const direct = typeof location !== 'undefined' && /^https?:$/.test(location.protocol);
  const [blobUrl, setBlobUrl] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (!url || direct) return;
    let live = true;
    let made: string | undefined;
    fetch(url).then((r) => r.blob()).then((b) => {
      if (!live) return;
      made = URL.createObjectURL(b);
      setBlobUrl(made);
    }, () => {});
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [url, direct]);
  return direct ? url : blobUrl;
}

// A scene's recording of the interface in use; under reduced motion only its
// still poster. Without media the scene draws its shapes.
function SceneArt({ media }: { media: SceneMedia | undefined }) {
  const still = reducedMotion();
  const video = usePlayableUrl(media && !still ? media.video : undefined);
  if (!media) return <div className="intro-art" aria-hidden="true"><span /><span /><span /></div>;
  if (still) return <img className="intro-media" src={media.poster} alt="" aria-hidden="true" />;
  return <video className="intro-media" src={video} data-video={media.video} poster={media.poster} autoPlay muted loop playsInline aria-hidden="true" />;
}

export function LaunchIntro({ onDone }: { onDone: () => void }) {
  const [at, setAt] = useState<IntroPosition>(0);
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), [at]);
  const scene = at === 'end' ? null : INTRO_SCENES[at]!;
  return (
    <main className="intro" aria-labelledby="intro-title" aria-roledescription="tour">
      {scene && <Button className="btn link intro-skip" onPress={onDone}>Skip</Button>}
      {scene ? (
        <section key={scene.id} className={`intro-scene scene-${scene.id}`} aria-label={`Step ${(at as number) + 1} of ${INTRO_SCENES.length}`}>
          <SceneArt media={SCENE_MEDIA.get(scene.id)} />
          <p className="eyebrow">{scene.eyebrow}</p>
          <h1 id="intro-title" className="title" tabIndex={-1} ref={heading}>{scene.title}</h1>
          <p className="muted">{scene.text}</p>
        </section>
      ) : (
        <section key="end" className="intro-scene intro-end" aria-label="All set">
          <p className="eyebrow">ALL SET</p>
          <h1 id="intro-title" className="title" tabIndex={-1} ref={heading}>Welcome to your workspace.</h1>
        </section>
      )}
      <ol className="intro-dots" aria-hidden="true">
        {INTRO_SCENES.map((s, i) => <li key={s.id} className={i === at ? 'on' : ''} />)}
      </ol>
      <div className="actions intro-actions">
        <Button className="btn" isDisabled={at === 0} onPress={() => setAt(previousPosition(at))}>Back</Button>
        {scene ? (
          <Button className="btn primary" onPress={() => setAt(nextPosition(at))}>Next</Button>
        ) : (
          <>
            <Button className="btn" onPress={() => setAt(0)}>Replay the intro</Button>
            <Button className="btn primary" onPress={onDone}>Open Home</Button>
          </>
        )}
      </div>
    </main>
  );
}
