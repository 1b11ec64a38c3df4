import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist'] },
  {
    files: ['src/**/*.{ts,tsx,js}', 'tests/**/*.{ts,tsx,js}', 'fixtures/**/*.{ts,tsx,js}', 'tools/**/*.js'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Pages reach the shell only through the engine client.
      'no-restricted-properties': ['error', { object: 'window', property: '__NOVRA_IPC__', message: 'use src/engine' }],
    },
  },
  {
    files: ['src/engine/ipc.ts'],
    rules: { 'no-restricted-properties': 'off' },
  },
);
