// A test chip that reaches the host only through NovraSDK: it calls one
// operation of each area of the SDK and lists what each answered, and it
// draws every composite component of the kit. It imports nothing.
const SDK = globalThis.NovraSDK;
if (!SDK) throw new Error('NovraSDK global missing: the SDK probe runs inside Novra');
const React = SDK.react;
const h = React.createElement;
const ui = SDK.ui;
const caps = SDK.caps;
const ID = 'sdkprobe';

// A small picture drawn here, for the image and frame viewers.
const PICTURE = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="#2b3a55"/>'
  + '<circle cx="110" cy="90" r="50" fill="#ff805e"/><rect x="180" y="50" width="90" height="80" fill="#9a9fa6"/></svg>');

const short = (v) => {
  const t = v === undefined ? 'nothing' : JSON.stringify(v);
  return t.length > 80 ? `${t.slice(0, 77)}…` : t;
};

// Each area's call; its answer or its failure is shown.
const CALLS = [
  ['version', () => caps.version('mfa')],
  ['engine', () => caps.version('files')],
  ['mfa', async () => (await caps.mfa.status()).enrolled],
  ['review', async () => caps.review.pinNumbers([{ id: 'a', createdAt: 2 }, { id: 'b', createdAt: 1 }])],
  ['serverData', () => caps.serverData.list(ID, 'notes')],
  ['flow', () => caps.flow.upload('/v1/flow/uploads', new Uint8Array([104, 105, 33]), 'probe.txt')],
  ['company', () => caps.company.letterhead()],
  ['storage', async () => caps.storage.status(ID).state],
  ['usage', async () => caps.usage.count(ID, 'probe.opened')],
  ['directory', () => caps.directory.list()],
  ['session', async () => {
    SDK.session.set('sdkprobe.hello', 'there');
    return SDK.session.take('sdkprobe.hello');
  }],
];

function Results() {
  const [rows, setRows] = React.useState([]);
  React.useEffect(() => {
    let live = true;
    Promise.all(CALLS.map(async ([area, call]) => {
      try {
        return { area, state: 'ok', text: short(await call()) };
      } catch (e) {
        return { area, state: 'failed', text: String((e && e.message) || e) };
      }
    })).then((done) => live && setRows(done));
    return () => {
      live = false;
    };
  }, []);
  return h('ul', { id: 'probe-results', 'data-done': rows.length === CALLS.length ? '1' : '0', className: 'probe-results' },
    rows.map((r) => h('li', { key: r.area, 'data-area': r.area, 'data-state': r.state }, `${r.area}: ${r.state} — ${r.text}`)));
}

function ReviewPanel() {
  const review = caps.review.useReview('asset-1');
  const [draft, setDraft] = caps.review.useDraft('sdkprobe.note');
  const items = caps.review.reviewItems(review.review);
  return h('div', { id: 'probe-review', 'data-loading': review.loading ? '1' : '0' },
    h('p', null, review.error ? `Review failed: ${review.error}` : `Review of asset-1: ${review.review.annotations.length} notes`),
    h(ui.ImageStage, { src: PICTURE, alt: 'Probe picture', review: items, onReviewChange: () => {}, compareSrc: PICTURE }),
    h('input', { 'aria-label': 'Draft note', value: draft, onChange: (e) => setDraft(e.target.value) }));
}

function Kit({ baseUrl }) {
  const [section, setSection] = React.useState('one');
  const [segment, setSegment] = React.useState('grid');
  const [drawer, setDrawer] = React.useState(false);
  const [nav, setNav] = React.useState('inbox');
  const [search, setSearch] = React.useState('');
  const [tags, setTags] = React.useState(['hero']);
  const [text, setText] = React.useState('');
  const [action, setAction] = React.useState('none');
  const people = [{ username: 'ana@acme.test', displayName: 'Ana Lee' }, { username: 'bo', displayName: 'Bo Ray' }];
  const menu = [{ id: 'rename', label: 'Rename', icon: 'edit', shortcut: 'F2' }, { id: 'delete', label: 'Delete', note: 'Moves it to the trash' }];
  return h('div', { id: 'probe-kit', className: 'probe-kit' },
    h(ui.OsSectionTabs, { label: 'Probe sections', selected: section, onChange: setSection, sections: [
      { id: 'one', label: 'Overview', badge: 2, content: h('p', null, 'The overview section.') },
      { id: 'two', label: 'Details', content: h('p', null, 'The details section.') }] }),
    h('div', { className: 'probe-row' },
      h(ui.OsSegmented, { label: 'Probe view', value: segment, onChange: setSegment, options: [{ id: 'grid', label: 'Grid' }, { id: 'list', label: 'List' }] }),
      h(ui.SearchPill, { value: search, onChange: setSearch, placeholder: 'Search the probe' }),
      h(ui.Button, { className: 'btn', onPress: () => setDrawer(true) }, 'Open drawer'),
      h(ui.PopoverDialog, { label: 'Details…', title: 'Probe details' }, h('p', null, 'Inside a popover dialog.')),
      h(ui.PopoverButton, { label: 'Panel', icon: 'tune' }, h('p', null, 'A panel that stays open.')),
      h(ui.MenuButton, { label: 'Actions', items: menu, onAction: setAction })),
    h('div', { className: 'probe-row' },
      h(ui.SidebarNav, { label: 'Probe places', selected: nav, onSelect: setNav, items: [
        { id: 'inbox', label: 'Inbox', icon: 'inbox', badge: 3 }, { id: 'done', label: 'Done', icon: 'check' }] }),
      h('div', { className: 'probe-column' },
        h(ui.OsTagPicker, { label: 'Probe tags', tags: ['hero', 'prop', 'wip'], selected: tags, onChange: setTags, onCreate: () => {} }),
        h(ui.AuthGate, null, h('p', { id: 'probe-gate' }, 'Signed in: the gate is open.')),
        h(ui.StorageSignIn, { chipId: ID }, h('p', { id: 'probe-storage' }, 'Storage: connected.')),
        h(ui.EmbedCard, { url: 'https://example.com/brief', title: 'The brief', description: 'What the client asked for.' }),
        h(ui.RefPicker, { targets: [{ plugin: 'flow', collection: 'docs', id: 'd1', label: 'Shot list' }], onPick: () => {} }))),
    h(ui.MentionTextarea, { label: 'Probe note', value: text, onChange: setText, people }),
    h(ui.SosComposer, { onSend: async () => {} }),
    h('div', { className: 'probe-row' },
      h(ui.ReviewThumb, { src: PICTURE, label: 'hero.png', notes: 3 }),
      h(ui.ReviewThumb, { src: PICTURE, label: 'prop.png', notes: 2, resolved: true, onPress: () => {} }),
      h(ui.ContextMenu, { items: menu, onAction: setAction },
        h('div', { id: 'probe-context', tabIndex: 0, className: 'kit-card' }, `Right-click here (last action: ${action})`)),
      h('ul', { className: 'menu popover', 'aria-label': 'Menu item layout' },
        h('li', { className: 'menu-item' }, h(ui.MenuItemContent, { icon: 'edit', label: 'Rename', shortcut: 'F2', checked: true })))),
    h(ui.VideoFrameStrip, { frames: [0, 1, 2, 3].map((t) => ({ time: t, src: PICTURE })), current: 1, onSeek: () => {} }),
    h(ui.VideoStage, { src: `${baseUrl}clip.webm`, label: 'Probe clip', fps: 24, marks: [{ time: 0.5, label: 'Note 1' }] }),
    h(ui.OsDrawer, { isOpen: drawer, onClose: () => setDrawer(false), title: 'Probe drawer' },
      h(ui.OsDrawerRow, { label: 'Owner', value: 'Ana Lee' }),
      h(ui.OsDrawerRow, { label: 'History', icon: 'history', onPress: () => {} })));
}

// The window test reads what the chip drew from the page around its frame,
// which cannot look inside: it asks, and the chip answers with a message.
const frameErrors = [];
const keepError = console.error.bind(console);
console.error = (...a) => {
  frameErrors.push(a.map(String).join(' '));
  keepError(...a);
};
window.addEventListener('error', (e) => frameErrors.push(`page error: ${e.message}`));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(test, ms = 30000) {
  for (const end = Date.now() + ms; !test(); await sleep(50)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${test}`);
  }
}
async function report() {
  await waitFor(() => document.querySelector('#probe-results[data-done="1"]'));
  await waitFor(() => document.querySelector('#probe-review')?.dataset.loading === '0');
  // The clip plays where the web view has a VP8 decoder.
  const video = document.querySelector('#probe-kit video');
  await waitFor(() => video.readyState >= 1 || video.error, 10000).catch(() => {});
  const videoReady = video.readyState >= 1;
  if (videoReady) {
    document.querySelector('#probe-kit [aria-label="Next frame"]').click();
    await waitFor(() => document.querySelector('.kit-timecode').textContent === '00:00:00:01');
  }
  await sleep(300);
  const results = Object.fromEntries([...document.querySelectorAll('#probe-results li')]
    .map((li) => [li.dataset.area, `${li.dataset.state}: ${li.textContent.split(' — ')[1]}`]));
  const kit = document.querySelector('#probe-kit');
  const styled = (el) => getComputedStyle(el);
  return {
    results, review: document.querySelector('#probe-review p').textContent,
    tabs: kit.querySelectorAll('[role="tab"]').length, radios: kit.querySelectorAll('[role="radio"]').length,
    frames: kit.querySelectorAll('[aria-label="Frames"] [role="option"]').length,
    gate: !!document.querySelector('#probe-gate'), storage: !!document.querySelector('#probe-storage'),
    videoReady, videoError: video.error ? video.error.code : null, timecode: document.querySelector('.kit-timecode').textContent,
    // The kit's and the host's control styles reach the frame.
    kitStyled: styled(document.querySelector('.kit-timecode')).fontVariantNumeric,
    controlsStyled: styled(document.querySelector('input[aria-label="Probe level"]')).height,
    errors: frameErrors,
  };
}
// Asked again while it looks, the chip answers once, with one look.
let reporting = null;
window.addEventListener('message', (e) => {
  if (e.source !== window.parent || e.data !== 'sdkprobe-report') return;
  reporting ??= report();
  reporting.then((r) => window.parent.postMessage({ sdkprobeReport: r }, '*'),
    (failure) => window.parent.postMessage({ sdkprobeReport: { failed: String(failure) } }, '*'));
});

let base = '';
function Detail() {
  return h(ui.Card, { title: 'SDK probe' },
    h('style', null, '.probe-kit{display:flex;flex-direction:column;gap:12px}.probe-row{display:flex;gap:12px;flex-wrap:wrap;align-items:flex-start}'
      + '.probe-column{display:flex;flex-direction:column;gap:12px;flex:1;min-width:280px}.probe-results{columns:2;font-size:12px}'),
    h(Results), h(ReviewPanel), h(Kit, { baseUrl: base }),
    // A plain slider, which takes the host's themed look.
    h('input', { type: 'range', 'aria-label': 'Probe level', defaultValue: 40 }));
}

export default {
  Detail,
  activate({ baseUrl }) {
    base = baseUrl;
  },
};
