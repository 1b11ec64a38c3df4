import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { builtInChips } from './tools/built_in_chips.js';
import { vendorFiles } from './tools/vendor_files.js';

// The program embeds the output folder; the build tree passes its own folder
// so that the source tree stays clean.
const outDir = process.env.NOVRA_UI_OUT_DIR || resolve(import.meta.dirname, 'dist');
// The launch intro's media, made by the build in its own tree; without them
// the name points at a folder that does not exist and the intro finds none.
const introMedia = process.env.NOVRA_UI_INTRO_DIR || resolve(import.meta.dirname, 'intro-media-none');

export default defineConfig({
  base: '/',
  plugins: [
    builtInChips({ pluginsDir: resolve(import.meta.dirname, '../chips') }),
    vendorFiles({ modules: resolve(import.meta.dirname, 'node_modules'), floorDir: process.env.NOVRA_UI_FLOOR_DIR,
      lightingDir: process.env.NOVRA_UI_LIGHTING_DIR }),
  ],
  resolve: { alias: { '@intro-media': introMedia } },
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        genie: resolve(import.meta.dirname, 'genie.html'),
        chipFrame: resolve(import.meta.dirname, 'chip-frame.html'),
      },
    },
  },
});
