import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The program embeds the output folder; the build tree passes its own folder
// so that the source tree stays clean.
const outDir = process.env.NOVRA_UI_OUT_DIR || resolve(import.meta.dirname, 'dist');

export default defineConfig({
  base: '/',
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        genie: resolve(import.meta.dirname, 'genie.html'),
      },
    },
  },
});
