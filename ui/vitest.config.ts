import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The chips' files sit outside this folder, beside no node_modules of
  // their own: React is resolved from here, one copy for host and chips.
  resolve: { dedupe: ['react', 'react-dom'], alias: { '@intro-media': `${import.meta.dirname}/intro-media-none` } },
  test: {
    environment: 'happy-dom',
    // happy-dom fetches the pages of iframes even in a parsed, inert
    // document (a browser does not); the tests reach no network.
    environmentOptions: { happyDOM: { settings: { disableIframePageLoading: true } } },
    include: ['tests/**/*.test.{ts,tsx}'],
    // The component tests draw whole screens; on a machine shared by many
    // builds the default five seconds is not always enough.
    testTimeout: 30_000,
    setupFiles: ['tests/setup_timeouts.ts'],
  },
});
