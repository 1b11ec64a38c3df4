// The test chip's interface: a small module that takes everything from the
// host's NovraSDK (React, the element runtime, the kit, the engine API and
// the app bridge's action registry) and imports nothing itself.
const SDK = globalThis.NovraSDK;
if (!SDK) throw new Error('NovraSDK global missing: the tally chip runs inside Novra');
const React = SDK.react;
if (!React) throw new Error('NovraSDK.react missing: the host offers no UI library');
const runtime = SDK.reactJsxRuntime;
if (!runtime) throw new Error('NovraSDK.reactJsxRuntime missing: the host offers no element runtime');
const { jsx, jsxs } = runtime;
const { Button, Card } = SDK.ui;

let count = 0;
const listeners = new Set();
function bump(by) {
  count += by;
  for (const l of listeners) l();
  return { count };
}

function Detail() {
  const n = React.useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, () => count);
  const [engine, setEngine] = React.useState('…');
  React.useEffect(() => {
    SDK.api.version().then((v) => setEngine(String(v)), (e) => setEngine(`failed: ${e.message}`));
  }, []);
  return jsxs(Card, {
    title: 'Tally',
    children: [
      jsx('p', { id: 'tally-count', children: `Count: ${n}` }),
      jsx('p', { id: 'tally-engine', children: `Engine API ${engine}` }),
      jsx(Button, { className: 'btn primary', id: 'tally-add', onPress: () => bump(1), children: 'Add one' }),
    ],
  });
}

export default {
  Detail,
  activate({ manifest, baseUrl }) {
    globalThis.__tallyActivated = { id: manifest.id, baseUrl };
    SDK.caps.mcpExport.register('tally', 'add', (args) => bump(Number((args && args.by) || 1)));
    SDK.caps.mcpExport.readState('tally', () => ({ count }));
  },
};
