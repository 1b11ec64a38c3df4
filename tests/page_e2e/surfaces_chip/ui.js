// The test chip of a chip's surfaces beside its main view: a capability
// window that shows the surface it was opened for with its parameters, and
// a settings view with state of its own. "__VERSION__" is replaced by the
// version the test packs, so that each build of the chip tells itself apart.
const SDK = globalThis.NovraSDK;
if (!SDK) throw new Error('NovraSDK global missing: the surfaces chip runs inside Novra');
const React = SDK.react;
const { jsx, jsxs } = SDK.reactJsxRuntime;
const { Card } = SDK.ui;
const VERSION = '__VERSION__';

function Detail() {
  return jsx(Card, { title: 'Surfaces', children: jsx('p', { id: 'surfaces-version', children: `Surfaces ${VERSION}` }) });
}

function Window({ surface, params }) {
  return jsxs(Card, {
    title: `Export window (${surface})`,
    children: [
      jsx('p', { id: 'surfaces-window', 'data-surface': surface, children: `Surfaces ${VERSION} window` }),
      jsx('p', { id: 'surfaces-params', children: JSON.stringify(params) }),
    ],
  });
}

function Preferences() {
  const [pressed, setPressed] = React.useState(0);
  return jsxs('div', {
    id: 'surfaces-prefs',
    children: [
      jsx('p', { id: 'surfaces-prefs-version', children: `Preferences of Surfaces ${VERSION}` }),
      jsx('button', { type: 'button', className: 'btn', id: 'surfaces-press', onClick: () => setPressed(pressed + 1), children: `Pressed ${pressed}` }),
    ],
  });
}

// What the window drew, for a page that cannot look into the frame (the
// real window's test asks its page).
window.addEventListener('message', (e) => {
  if (e.source !== window.parent || e.data !== 'surfaces-report') return;
  const drawn = document.getElementById('surfaces-window');
  window.parent.postMessage({ surfacesReport: {
    window: drawn ? drawn.textContent : null, surface: drawn ? drawn.dataset.surface : null,
    params: document.getElementById('surfaces-params')?.textContent ?? null,
  } }, '*');
});

export default {
  Detail,
  Window,
  settingsViews: [
    { id: 'prefs', title: 'Preferences', description: 'How Surfaces behaves for you.', View: Preferences },
    { id: 'Bad id', title: 'Never shown', View: Preferences },
  ],
};
