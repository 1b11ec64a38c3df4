// A file sent to a flow path: a multipart form on the team server; in the
// cloud the cloud's flow upload (a probe first, then the bytes into the
// "flow-files" bucket and the stored file's digest posted to the same path).
import { cloudFlow } from './cloud_flow';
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
  if (data instanceof Uint8Array) return cloudFlow.upload(path, data, name);
  return cloudFlow.upload(path, new Uint8Array(await data.arrayBuffer()), name, data.type || null);
}

export async function flowUpload(path: string, data: FlowUploadData, name: string): Promise<unknown> {
  checkPath(path, '/v1/flow/', 'caps.flow');
  return currentMode() === 'cloud' ? cloudUpload(path, data, name) : teamUpload(path, data, name);
}
