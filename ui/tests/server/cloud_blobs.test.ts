// Chip blobs in cloud mode go through the program's blob commands, their
// bytes as Base64 both ways; the call shapes are checked against the
// command table by the fake bridge.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cloudOps } from '../../src/server/cloud_ops';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { ServerHttpError } from '../../src/session/team_server';
import { installBridge, removeBridge } from '../fake_bridge';

const ORG = '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11';
beforeEach(() => cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: ORG }));
afterEach(() => {
  removeBridge();
  cloudSession.state.set({ ...SIGNED_OUT });
});

describe('chip blobs in the cloud', () => {
  it('sends the bytes as Base64 and reads them back from it', async () => {
    const stored = new Map<string, string>();
    const bridge = installBridge()
      .on('cloud_blob_upload', (a) => {
        const { data, ext } = a as { data: string; ext: string };
        stored.set(`b1.${ext}`, data);
        return { blobId: `b1.${ext}`, size: 3 };
      })
      .on('cloud_blob_download', (a) => stored.get((a as { blobId: string }).blobId));
    expect(await cloudOps.pluginBlobs.upload('painter', new Uint8Array([0, 255, 16]), 'bin')).toEqual({ blobId: 'b1.bin', size: 3 });
    expect(bridge.callsOf('cloud_blob_upload')[0]!.args).toEqual({ orgId: ORG, pluginId: 'painter', ext: 'bin', data: 'AP8Q' });
    expect(await cloudOps.pluginBlobs.download('painter', 'b1.bin')).toEqual(new Uint8Array([0, 255, 16]));
    expect(bridge.callsOf('cloud_blob_download')[0]!.args).toEqual({ orgId: ORG, pluginId: 'painter', blobId: 'b1.bin' });
  });

  it('passes a storage failure on as it came, and needs a company', async () => {
    installBridge().on('cloud_blob_download', () => { throw { code: 'invalidArgument', message: 'storage:404: Object not found' }; });
    await expect(cloudOps.pluginBlobs.download('painter', 'nope.bin')).rejects.toMatchObject({ message: 'storage:404: Object not found' });
    cloudSession.state.set({ ...SIGNED_OUT });
    const e = await cloudOps.pluginBlobs.download('painter', 'b1.bin').catch((x: unknown) => x);
    expect(e).not.toBeInstanceOf(ServerHttpError);
    expect((e as Error).message).toBe('cloud:not_signed_in: no Novra Cloud company is active');
  });
});
