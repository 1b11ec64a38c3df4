// Builds the web build's built-in chips: each chips/<id>/ui.tsx
// becomes one self-contained script module, assets/ui-<hash>.js, with React
// and the element runtime read from the host's NovraSDK global instead of
// bundled. The main bundle learns the chips from the virtual module
// "virtual:built-in-chips": every manifest in folder order, and the address
// of its module (null for a chip without one).
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { build } from 'vite';
import { hasImports } from '../../chips/chip-packer/self_contained.ts';

const VIRTUAL = 'virtual:built-in-chips';
const RESOLVED = '\0' + VIRTUAL;

// Vite's own short content hash: eight URL-safe Base64 characters.
function shortHash(code) {
  return createHash('sha256').update(code).digest('base64url').slice(0, 8);
}

export function chipFolders(pluginsDir) {
  return fs.readdirSync(pluginsDir, { withFileTypes: true })
    .filter((d) => d.isDirectory() && !d.name.startsWith('_')
      && fs.existsSync(path.join(pluginsDir, d.name, 'manifest.json')))
    .map((d) => d.name)
    .sort();
}

// A chip may bring in only its own files and the shared ones; React resolves
// to the two shims.
function chipImports(pluginsDir, chipDir) {
  const shared = path.join(pluginsDir, '_shared');
  return {
    name: 'novra-chip-imports',
    enforce: 'pre',
    async resolveId(source, importer) {
      if (source === 'react') return path.join(shared, 'react.ts');
      if (source === 'react/jsx-runtime' || source === 'react/jsx-dev-runtime') return path.join(shared, 'jsx-runtime.ts');
      if (!importer) return null;
      const resolved = await this.resolve(source, importer, { skipSelf: true });
      const file = resolved?.id ?? source;
      const inside = (dir) => file.startsWith(dir + path.sep);
      if (!inside(shared) && !inside(chipDir)) {
        this.error(`${path.relative(pluginsDir, importer)} imports "${source}": a built-in chip takes only its own files and _shared/`);
      }
      return resolved;
    },
  };
}

export async function buildChip(pluginsDir, id) {
  const chipDir = path.join(pluginsDir, id);
  const entry = path.join(chipDir, 'ui.tsx');
  const result = await build({
    configFile: false,
    root: chipDir,
    logLevel: 'warn',
    publicDir: false,
    plugins: [chipImports(pluginsDir, chipDir)],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      minify: true,
      target: 'es2022',
      lib: { entry, formats: ['es'], fileName: () => 'ui.js' },
      rolldownOptions: { output: { codeSplitting: false } },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const chunks = outputs.filter((o) => o.type === 'chunk');
  if (chunks.length !== 1) throw new Error(`chip ${id}: the build made ${chunks.length} modules, not one`);
  const code = chunks[0].code;
  if (hasImports(code)) throw new Error(`chip ${id}: the built module still imports something; it must be self-contained`);
  return code;
}

function readManifest(pluginsDir, id) {
  const file = path.join(pluginsDir, id, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  if (manifest.id !== id) throw new Error(`${file}: its id "${manifest.id}" is not its folder's name`);
  return manifest;
}

export function builtInChips({ pluginsDir }) {
  let command = 'build';
  // Dev server: the built modules, by address, served from memory.
  const served = new Map();
  return {
    name: 'novra-built-in-chips',
    configResolved(config) {
      command = config.command;
    },
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const code = served.get((req.url ?? '').split('?')[0]);
        if (code === undefined) return next();
        res.setHeader('Content-Type', 'text/javascript');
        res.end(code);
      });
    },
    async load(id) {
      if (id !== RESOLVED) return null;
      const chips = [];
      for (const chipId of chipFolders(pluginsDir)) {
        const manifest = readManifest(pluginsDir, chipId);
        this.addWatchFile(path.join(pluginsDir, chipId, 'manifest.json'));
        let url = null;
        if (fs.existsSync(path.join(pluginsDir, chipId, 'ui.tsx'))) {
          const code = await buildChip(pluginsDir, chipId);
          const fileName = `assets/ui-${shortHash(code)}.js`;
          url = '/' + fileName;
          if (command === 'build') this.emitFile({ type: 'asset', fileName, source: code });
          else served.set(url, code);
        }
        chips.push({ id: chipId, manifest, url });
      }
      return `export const builtInChips = ${JSON.stringify(chips)};\n`;
    },
  };
}
