// One scene of the launch intro, drawn with the interface's own screens and
// style sheets on the made-up studio's records. The build opens this page in
// headless chromium, plays each scene and records it (tools/intro_media.mjs).
import { createRoot } from 'react-dom/client';
import type { ComponentType } from 'react';
import '../../src/styles/fonts.css';
import '../../src/styles/theme.css';
import '../../src/styles/app.css';
import '../../src/styles/controls.css';
import '../../src/styles/settings.css';
import '../../src/styles/home.css';
import './capture.css';
import { installCaptureSdk } from './capture_sdk';
import { SHOTS_LIST, studioData, studioDirectory } from './studio_records';
import type { HomeUser } from '../../src/home/HomeDashboard';
import { installedChips } from '../../src/chips/installed_chips';
import flowManifest from '../../../chips/flow/manifest.json';
import hrManifest from '../../../chips/hr/manifest.json';
import wikiManifest from '../../../chips/wiki/manifest.json';

const ANA: HomeUser = {
  id: 'ana', name: 'Ana Silva', admin: false,
  audience: { joiner: false, cloudAdmin: false, finance: false, hrOrLead: false },
};

async function sceneView(scene: string): Promise<ComponentType> {
  switch (scene) {
    case 'signin': {
      const { SignIn } = await import('../../src/screens/SignIn');
      return SignIn;
    }
    case 'home':
    case 'phone-timeoff': {
      const { HomeDashboard } = await import('../../src/home/HomeDashboard');
      return () => (
        <section className="frame home capture-frame" aria-label="Home">
          <HomeDashboard user={ANA} client={studioData} directory={studioDirectory} />
        </section>
      );
    }
    case 'flow-board': {
      const { ListView } = await import('../../../chips/flow/list_view');
      return () => <section className="capture-frame" aria-label="Tasks"><ListView list={SHOTS_LIST} /></section>;
    }
    case 'wiki-search': {
      const wiki = (await import('../../../chips/wiki/ui')).default as { Detail: ComponentType };
      return () => <section className="capture-frame" aria-label="Wiki"><wiki.Detail /></section>;
    }
    default:
      throw new Error(`no intro scene ${scene}`);
  }
}

async function main() {
  installCaptureSdk();
  installedChips.set({ state: 'ready', entries: [
    { id: 'hr', status: 'ok', manifest: hrManifest }, { id: 'flow', status: 'ok', manifest: flowManifest },
    { id: 'wiki', status: 'ok', manifest: wikiManifest },
  ] });
  const scene = new URLSearchParams(location.search).get('scene') ?? '';
  document.documentElement.dataset.scene = scene;
  const View = await sceneView(scene);
  createRoot(document.getElementById('app')!).render(<View />);
  document.documentElement.dataset.ready = '1';
}

void main();
