// A built-in chip packed as the team server offers it: its manifest and the
// one module of the interface build that holds it, in a gzipped tar, with
// the package's SHA-256 for the catalog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// `markers`: texts that only this chip's module holds.
export function packBuiltChip({ uiDir, distDir, root, id, markers }) {
  const manifest = JSON.parse(fs.readFileSync(path.join(uiDir, `../chips/${id}/manifest.json`), 'utf8'));
  const modules = fs.readdirSync(path.join(distDir, 'assets')).filter((f) => /^ui-[\w-]{8}\.js$/.test(f))
    .map((f) => fs.readFileSync(path.join(distDir, 'assets', f), 'utf8'))
    .filter((code) => markers.every((m) => code.includes(m)));
  assert.equal(modules.length, 1, `the build holds one module of the ${id} chip`);
  const chipDir = path.join(root, `${id}-chip`);
  fs.mkdirSync(chipDir);
  fs.writeFileSync(path.join(chipDir, 'manifest.json'), JSON.stringify({ ...manifest, name: manifest.label }));
  fs.writeFileSync(path.join(chipDir, 'ui.js'), modules[0]);
  const packageFile = path.join(root, `${id}.tgz`);
  execFileSync('tar', ['-czf', packageFile, '-C', chipDir, '.']);
  const sha256 = crypto.createHash('sha256').update(fs.readFileSync(packageFile)).digest('hex');
  return { manifest, packageFile, sha256 };
}
