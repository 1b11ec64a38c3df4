// The lint rules of the interface and of the built-in chips, one set for both
// lint scopes; each scope names its own files.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export function lintConfig(files) {
  return tseslint.config(
    { ignores: ['dist'] },
    {
      files,
      extends: [js.configs.recommended, ...tseslint.configs.recommended],
      languageOptions: { globals: { ...globals.browser, ...globals.node } },
      plugins: { 'react-hooks': reactHooks },
      rules: {
        ...reactHooks.configs.recommended.rules,
        // Pages reach the shell only through the engine client.
        'no-restricted-properties': ['error', { object: 'window', property: '__NOVRA_IPC__', message: 'use src/engine' }],
      },
    },
  );
}
