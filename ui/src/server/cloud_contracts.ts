// A person's contracts in cloud mode, kept by the papers API, which travels
// in its REST-over-RPC envelope.
import { cloudClient } from '../cloud/cloud_client';
import { buildEnvelope } from '../cloud/envelope';
import { base64ToBytes, bytesToBase64 } from '../engine/base64';
import { cloudSession } from '../session/cloud_session';
import { ServerHttpError } from '../session/team_server';
import { fromEnvelope, viaCloud } from './cloud_errors';

const enc = encodeURIComponent;
const base = (handle: string) => `/v1/papers/talent/${enc(handle)}/contracts`;

function papers<T>(method: string, path: string, body?: unknown): Promise<T> {
  return viaCloud(async () => {
    const org = cloudSession.state.get().activeOrgId;
    if (!org) throw new Error('cloud:not_signed_in: no Novra Cloud company is active');
    return fromEnvelope<T>(await cloudClient.rpc('papers_http', { ...buildEnvelope(method, path, body), p_org: org }));
  });
}

export const cloudContracts = {
  list: (handle: string) => papers('GET', base(handle)),
  upload: (handle: string, filename: string, bytes: Uint8Array) =>
    papers('POST', base(handle), { filename, contentBase64: bytesToBase64(bytes) }),
  // The stored contract's bytes, as the team server hands them over.
  download: async (handle: string, id: string): Promise<Uint8Array> => {
    const answer = await papers<{ contentBase64?: unknown } | null>('GET', `${base(handle)}/${enc(id)}/download`);
    if (!answer || typeof answer.contentBase64 !== 'string') throw new ServerHttpError(502, 'The cloud sent an unreadable reply', answer);
    return base64ToBytes(answer.contentBase64);
  },
  // The same as a file of its type and name.
  downloadFile: async (handle: string, id: string): Promise<File> => {
    const answer = await papers<{ contentBase64?: unknown; mime?: unknown; filename?: unknown } | null>(
      'GET', `${base(handle)}/${enc(id)}/download`);
    if (!answer || typeof answer.contentBase64 !== 'string') throw new ServerHttpError(502, 'The cloud sent an unreadable reply', answer);
    const mime = typeof answer.mime === 'string' && answer.mime ? answer.mime : 'application/octet-stream';
    const name = typeof answer.filename === 'string' && answer.filename ? answer.filename : `contract-${id}`;
    return new File([base64ToBytes(answer.contentBase64) as BlobPart], name, { type: mime });
  },
};
