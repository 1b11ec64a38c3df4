// The team server's people-care operations: time off, feedback requests,
// performance reviews, payslips and incident reports. Attachments travel as
// raw bytes named by a `filename` query parameter and come back as bytes.
import { enc, jsonRequest, rawRequest } from './http_core';

const upload = (path: string, filename: string, data: Uint8Array, contentType = 'application/octet-stream') =>
  jsonRequest('team', `${path}?filename=${enc(filename)}`, { method: 'POST', raw: data as BodyInit, contentType });
const bytes = async (path: string): Promise<Uint8Array> => {
  const r = await rawRequest('team', path);
  return new Uint8Array(await r.arrayBuffer());
};
const yearQuery = (year?: number) => (year === undefined ? '' : `?year=${year}`);

export const timeoff = {
  list: () => jsonRequest('team', '/v1/timeoff/requests'),
  create: (request: Record<string, unknown>) => jsonRequest('team', '/v1/timeoff/requests', { method: 'POST', body: request }),
  decide: (id: string, approved: boolean, note = '') =>
    jsonRequest('team', `/v1/timeoff/requests/${enc(id)}/decision`, { method: 'POST', body: { approved, note } }),
  cancel: (id: string) => jsonRequest('team', `/v1/timeoff/requests/${enc(id)}`, { method: 'DELETE' }),
  balance: (year?: number) => jsonRequest('team', `/v1/timeoff/balance${yearQuery(year)}`),
  balances: (year?: number) => jsonRequest('team', `/v1/timeoff/balances${yearQuery(year)}`),
  setBalance: (id: string, balance: Record<string, unknown>) =>
    jsonRequest('team', `/v1/timeoff/balances/${enc(id)}`, { method: 'PUT', body: balance }),
  today: () => jsonRequest('team', '/v1/timeoff/today'),
  attach: (id: string, filename: string, data: Uint8Array) => upload(`/v1/timeoff/requests/${enc(id)}/attachments`, filename, data),
  attachments: (id: string) => jsonRequest('team', `/v1/timeoff/requests/${enc(id)}/attachments`),
  attachmentFile: (id: string) => bytes(`/v1/timeoff/attachments/${enc(id)}/file`),
};

export const feedback = {
  request: (username: string, note = '') => jsonRequest('team', '/v1/feedback-requests', { method: 'POST', body: { username, note } }),
};

const perfRequest = (id: string) => `/v1/perf/requests/${enc(id)}`;
export const perf = {
  createBatch: (batch: Record<string, unknown>) => jsonRequest('team', '/v1/perf/batches', { method: 'POST', body: batch }),
  requests: () => jsonRequest('team', '/v1/perf/requests'),
  attachToBatch: (id: string, filename: string, data: Uint8Array) => upload(`/v1/perf/batches/${enc(id)}/attachments`, filename, data),
  attachments: (id: string) => jsonRequest('team', `${perfRequest(id)}/attachments`),
  attachmentFile: (id: string) => bytes(`/v1/perf/attachments/${enc(id)}/file`),
  get: (id: string) => jsonRequest('team', perfRequest(id)),
  saveAnswers: (id: string, answers: unknown) => jsonRequest('team', `${perfRequest(id)}/answers`, { method: 'PUT', body: { answers } }),
  submit: (id: string) => jsonRequest('team', `${perfRequest(id)}/submit`, { method: 'POST' }),
  share: (id: string) => jsonRequest('team', `${perfRequest(id)}/share`, { method: 'POST' }),
  nudge: (id: string) => jsonRequest('team', `${perfRequest(id)}/nudge`, { method: 'POST' }),
  remove: (id: string) => jsonRequest('team', perfRequest(id), { method: 'DELETE' }),
};

const batch = (id: string) => `/v1/payslips/batches/${enc(id)}`;
export const payslips = {
  createBatch: (periodLabel: string, payDay: string) =>
    jsonRequest('team', '/v1/payslips/batches', { method: 'POST', body: { periodLabel, payDay } }),
  batches: () => jsonRequest('team', '/v1/payslips/batches'),
  batch: (id: string) => jsonRequest('team', batch(id)),
  removeBatch: (id: string) => jsonRequest('team', batch(id), { method: 'DELETE' }),
  addFile: (id: string, filename: string, pdf: Uint8Array) => upload(`${batch(id)}/files`, filename, pdf, 'application/pdf'),
  confirmFile: (id: string, fileId: string, username: string) =>
    jsonRequest('team', `${batch(id)}/files/${enc(fileId)}/confirm`, { method: 'POST', body: { username } }),
  removeFile: (id: string, fileId: string) => jsonRequest('team', `${batch(id)}/files/${enc(fileId)}`, { method: 'DELETE' }),
  send: (id: string, resend = false) => jsonRequest('team', `${batch(id)}/send${resend ? '?resend=1' : ''}`, { method: 'POST' }),
  mine: () => jsonRequest('team', '/v1/payslips/mine'),
  myFile: (id: string) => bytes(`/v1/payslips/mine/${enc(id)}/file`),
  markSeen: (id: string) => jsonRequest('team', `/v1/payslips/mine/${enc(id)}/seen`, { method: 'POST' }),
};

export const incidents = {
  report: (incident: Record<string, unknown>) => jsonRequest('team', '/v1/incidents', { method: 'POST', body: incident }),
  list: () => jsonRequest('team', '/v1/incidents'),
  get: (id: string) => jsonRequest('team', `/v1/incidents/${enc(id)}`),
  anonymous: (token: string) => jsonRequest('team', `/v1/incidents/anonymous/${enc(token)}`),
  resolve: (id: string, outcome: string) =>
    jsonRequest('team', `/v1/incidents/${enc(id)}/resolve`, { method: 'POST', body: { outcome } }),
};
