import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
    // The component tests draw whole screens; on a machine shared by many
    // builds the default five seconds is not always enough.
    testTimeout: 30_000,
    setupFiles: ['tests/setup_timeouts.ts'],
  },
});
