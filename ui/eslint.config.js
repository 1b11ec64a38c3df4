import { lintConfig } from './tools/lint_config.js';

export default [
  ...lintConfig(['src/**/*.{ts,tsx,js}', 'tests/**/*.{ts,tsx,js}', 'tools/**/*.js']),
  {
    files: ['src/engine/ipc.ts'],
    rules: { 'no-restricted-properties': 'off' },
  },
];
