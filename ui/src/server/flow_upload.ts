// A file sent to a flow path: a multipart form on the team server; in the
// cloud a probe first, then the bytes into the "flow-files" bucket and the
// stored file's digest posted to the same path.
import { cloudClient } from '../cloud/cloud_client';
import { buildEnvelope } from '../cloud/envelope';
import { isEnvelopeReply } from '../cloud/retry';
import { sha256Hex, uploadToBucket } from '../cloud/uploads';
import { cloudSession } from '../session/cloud_session';
import { fromEnvelope, toServerError } from './cloud_errors';
import { rawRequest } from './http_core';
import { currentMode } from './mode';
import { checkPath } from './path_rule';

export type FlowUploadData = Blob | Uint8Array;

const asBlob = (data: FlowUploadData): Blob => (data instanceof Blob ? data : new Blob([data as BlobPart]));

async function teamUpload(path: string, data: FlowUploadData, name: string): Promise<unknown> {
  const form = new FormData();
  form.append('file', asBlob(data), name);
  const response = await rawRequest('team', path, { method: 'POST', raw: form });
  if (response.status === 204) return undefined;
  const text = await response.text();
  return text ? JSON.parse(text) : undefined;
}

async function cloudUpload(path: string, data: FlowUploadData, name: string): Promise<unknown> {
  const blob = asBlob(data);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const mime = blob.type || null;
  const post = (upload: Record<string, unknown>) =>
    cloudClient.companyCall('flow_http', { ...buildEnvelope('POST', path, { upload }, {}, '/v1/flow') });
  try {
    const probe = await post({ size: bytes.byteLength, name, mime, probe: true });
    if (!isEnvelopeReply(probe) || probe.status !== 200) return fromEnvelope(probe);
    const orgId = cloudSession.state.get().activeOrgId;
    if (!orgId) throw new Error('cloud:not_signed_in: no Novra Cloud company is active');
    const sha256 = await sha256Hex(bytes);
    await uploadToBucket({ orgId, bucket: 'flow-files', bytes, sha256 });
    return fromEnvelope(await post({ size: bytes.byteLength, name, mime, sha256 }));
  } catch (e) {
    throw toServerError(e);
  }
}

export async function flowUpload(path: string, data: FlowUploadData, name: string): Promise<unknown> {
  checkPath(path, '/v1/flow/', 'caps.flow');
  return currentMode() === 'cloud' ? cloudUpload(path, data, name) : teamUpload(path, data, name);
}
