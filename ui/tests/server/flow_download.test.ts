import { describe, expect, it } from 'vitest';
import { flowWidth, storedFlowFile } from '../../src/server/flow_download';

const stored = { bucket: 'flow-files', path: 'org/ab', sha256: 'ab'.repeat(32), size: 5 };

describe('flow downloads in the cloud', () => {
  it.each([
    ['a stored flow file', { status: 200, body: { storage: stored } }, true],
    ['a file of another bucket', { status: 200, body: { storage: { ...stored, bucket: 'plugin-files' } } }, false],
    ['a digest that is not text', { status: 200, body: { storage: { ...stored, sha256: 5 } } }, false],
    ['a reply other than 200', { status: 404, body: { storage: stored } }, false],
    ['a reply without storage', { status: 200, body: { rows: [] } }, false],
    ['no envelope at all', { storage: stored }, false],
  ])('%s names a stored file: %s', (_name, reply, want) => {
    expect(storedFlowFile(reply) !== null).toBe(want);
  });

  it.each([
    [{ width: 256 }, 256],
    [{ width: 0 }, null],
    [{ width: 12.5 }, null],
    [{ width: '256' }, null],
    [undefined, null],
  ])('a transform %j resizes to %s', (transform, want) => {
    expect(flowWidth({ ...stored, transform })).toBe(want);
  });
});
