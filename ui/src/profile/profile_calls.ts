// The team-server calls of Profile's forms and team timeline: the forms sent
// to the user (feedback and performance requests), their answers and their
// submission, and the time-off requests the timeline is drawn from.
import { enc, jsonRequest } from '../server/http_core';

export const profileCalls = {
  forms: () => jsonRequest('team', '/v1/perf/requests'),
  form: (id: string) => jsonRequest('team', `/v1/perf/requests/${enc(id)}`),
  saveAnswers: (id: string, answers: Record<string, string | number>) =>
    jsonRequest('team', `/v1/perf/requests/${enc(id)}/answers`, { method: 'PUT', body: { answers } }),
  submit: (id: string) => jsonRequest('team', `/v1/perf/requests/${enc(id)}/submit`, { method: 'POST' }),
  timeOff: () => jsonRequest('team', '/v1/timeoff/requests'),
};
