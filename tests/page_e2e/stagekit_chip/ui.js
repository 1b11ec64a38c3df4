// The test chip of the kit's viewers: it puts a folder with a clip and a
// Substance package into its vault, then draws the take compare, the media
// facts, the package's parameters and its opener for them. The test puts in
// the folder it made and a clip as a data address (one that the browser a
// test drives can load, as it cannot the chip scheme).
const SDK = globalThis.NovraSDK;
if (!SDK) throw new Error('NovraSDK global missing: the stage kit chip runs inside Novra');
const React = SDK.react;
const { jsx, jsxs } = SDK.reactJsxRuntime;
const { Card, VideoCompare, MediaProbe, SbsParams, SbsOpen, stageFeatures } = SDK.ui;
const ID = 'stagekit';
const ROOT = '__ROOT__';
const CLIP = '__CLIP__';

async function vaultAssets() {
  const { caps } = SDK;
  const status = await caps.files.status(ID);
  if (!status.roots.some((r) => r.path === ROOT)) await caps.files.addRoot(ID, { path: ROOT });
  await caps.files.scan(ID, {});
  for (;;) {
    const listed = await caps.files.list(ID, { query: {} });
    const by = (name) => listed.items.find((i) => i.relPath === name)?.id;
    if (by('take.mp4') && by('brick.sbsar')) return { video: by('take.mp4'), sbs: by('brick.sbsar') };
    await new Promise((r) => setTimeout(r, 100));
  }
}

function Detail() {
  const [assets, setAssets] = React.useState(null);
  const [failure, setFailure] = React.useState(null);
  const [values, setValues] = React.useState({});
  React.useEffect(() => {
    vaultAssets().then(setAssets, (e) => setFailure(String(e?.message ?? e)));
  }, []);
  return jsxs(Card, {
    title: 'Stage kit',
    children: [
      jsx('p', { id: 'stage-features', children: JSON.stringify(stageFeatures) }),
      failure && jsx('p', { id: 'stage-failure', children: failure }),
      jsx(VideoCompare, { a: { src: CLIP, label: 'Take 1' }, b: { src: CLIP, label: 'Take 2' }, fps: 24 }),
      assets && jsxs('div', {
        id: 'stage-assets',
        children: [
          jsx(MediaProbe, { chipId: ID, assetId: assets.video, label: 'Take facts' }),
          jsx(SbsParams, { chipId: ID, target: { assetId: assets.sbs }, label: 'Brick parameters', onChange: (v) => setValues(v) }),
          jsx('p', { id: 'sbs-values', children: JSON.stringify(values) }),
          jsx(SbsOpen, { chipId: ID, target: { assetId: assets.sbs }, label: 'Open the brick' }),
        ],
      }),
    ],
  });
}

export default { Detail };
