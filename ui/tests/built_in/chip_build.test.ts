// @vitest-environment node
// The chip build on real chip folders: the emitted module imports nothing,
// reads React from the host's global as it is evaluated, and fails with the
// host's texts when the global is not there.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import * as react from 'react';
import * as jsxRuntime from 'react/jsx-runtime';
import { buildChip, chipFolders } from '../../tools/built_in_chips.js';
import { hasImports } from '../../../chips/chip-packer/self_contained';
import { GLOBAL_MISSING, JSX_RUNTIME_MISSING, REACT_MISSING } from '../../../chips/_shared/sdk';

const plugins = path.resolve(import.meta.dirname, '../../../chips');
let scratch = '';
let hello = '';
let copies = 0;

beforeAll(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-chip-build-'));
  hello = await buildChip(plugins, 'hello');
}, 60_000);
afterAll(() => fs.rmSync(scratch, { recursive: true, force: true }));
afterEach(() => {
  delete (globalThis as { NovraSDK?: unknown }).NovraSDK;
});

// Each evaluation needs a fresh module, so each gets a file of its own.
function evaluate(code: string): Promise<{ default: Record<string, unknown> }> {
  const file = path.join(scratch, `ui-${copies++}.js`);
  fs.writeFileSync(file, code);
  return import(pathToFileURL(file).href);
}

describe('the built-in chip build', () => {
  it('emits a module with no imports that takes React from NovraSDK', async () => {
    expect(hasImports(hello)).toBe(false);
    expect(hello).not.toMatch(/react-dom|__SECRET_INTERNALS|react\.production/);
    (globalThis as { NovraSDK?: unknown }).NovraSDK = { react, jsxRuntime };
    const module = await evaluate(hello);
    expect(typeof module.default.Detail).toBe('function');
    expect(typeof module.default.activate).toBe('function');
  });

  it.each([
    ['no global at all', undefined, GLOBAL_MISSING],
    ['a global without React', { jsxRuntime }, REACT_MISSING],
    ['a global without the element runtime', { react }, JSX_RUNTIME_MISSING],
  ])('fails at import with %s', async (_name, global, text) => {
    if (global) (globalThis as { NovraSDK?: unknown }).NovraSDK = global;
    await expect(evaluate(hello)).rejects.toThrow(text);
  });

  it('refuses a chip that reaches outside its folder and the shared one', async () => {
    const dir = path.join(scratch, 'plugins');
    fs.mkdirSync(path.join(dir, 'leaky'), { recursive: true });
    fs.cpSync(path.join(plugins, '_shared'), path.join(dir, '_shared'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'leaky', 'manifest.json'), '{"id":"leaky"}');
    fs.writeFileSync(path.join(dir, 'leaky', 'ui.tsx'),
      "import { api } from '../../../src/engine/api';\nexport default { Detail: () => String(api) };\n");
    await expect(buildChip(dir, 'leaky')).rejects.toThrow(/imports "..\/..\/..\/src\/engine\/api"/);
  }, 60_000);

  it('finds the chip folders in path order, leaving out the shared one', () => {
    const found = chipFolders(plugins);
    expect(found).toContain('hello');
    expect(found).not.toContain('_shared');
    expect(found).toEqual([...found].sort());
  });
});
