// Chips' REST requests in cloud mode: the people and pay areas of the HR
// and bookkeeping chips map onto database functions, the business chips'
// APIs travel in the REST-over-RPC envelopes, and everything else still
// goes to the team server.
import { buildEnvelope } from '../cloud/envelope';
import { cloudSession } from '../session/cloud_session';
import { ServerHttpError } from '../session/team_server';
import { fromEnvelope, toServerError } from './cloud_errors';

export type Rpc = (name: string, args: Record<string, unknown>) => Promise<unknown>;
export type Sleep = (ms: number) => Promise<void>;

export const EDGE_WAITS_MS = [300, 500, 800, 1200, 1500, 2000, 2000, 3000, 3000, 4000, 5000, 5000, 5000, 5000, 5000, 5000];

const edgeJobId = (reply: unknown): string | null => {
  if (!reply || typeof reply !== 'object' || (reply as { status?: unknown }).status !== 202) return null;
  const id = ((reply as { body?: { edgeJob?: { id?: unknown } } }).body?.edgeJob)?.id;
  return typeof id === 'string' && id !== '' ? id : null;
};

// A bookkeeping reply that is a job still running elsewhere is waited for.
export async function bkHttp(rpc: Rpc, sleep: Sleep, org: string, method: string, path: string, body?: unknown,
  headers?: Record<string, string>): Promise<unknown> {
  let reply = await rpc('bk_http', { ...buildEnvelope(method, path, body, headers), p_org: org });
  const id = edgeJobId(reply);
  if (!id) return reply;
  for (let i = 0; i < EDGE_WAITS_MS.length; i++) {
    await sleep(EDGE_WAITS_MS[i]!);
    const last = i === EDGE_WAITS_MS.length - 1;
    const jobPath = `/v1/bookkeeping/_edge/jobs/${encodeURIComponent(id)}${last ? '?final=1' : ''}`;
    reply = await rpc('bk_http', { ...buildEnvelope('GET', jobPath), p_org: org });
    if (last || !edgeJobId(reply)) return reply;
  }
  return reply;
}

const HR_AREAS = ['people', 'records', 'benefits', 'benefit-costs', 'pay-changes', 'letter-templates'];
const BK_AREAS = ['pay-changes', 'benefit-costs'];

type Route = { fn: string; args: Record<string, unknown> };

// The function that answers a people or pay request, or null for a 404.
export function routeOf(method: string, rest: string[], query: URLSearchParams, rawBody: unknown): Route | null {
  const body = rawBody && typeof rawBody === 'object' && !Array.isArray(rawBody) ? (rawBody as Record<string, unknown>) : {};
  const [area, a, b, c] = rest;
  const m = method.toUpperCase();
  const n = rest.length;
  if (area === 'people') {
    if (m === 'GET' && n === 1) return { fn: 'employee_list', args: { p_include_former: query.get('former') === '1' } };
    if (m === 'GET' && n === 2) return { fn: 'employee_file', args: { p_handle: a } };
    if (m === 'PUT' && n === 2) return { fn: 'hr_update_person', args: { p_handle: a, p_patch: body } };
    if (m === 'PUT' && n === 3 && b === 'photo') return { fn: 'hr_set_photo', args: { p_handle: a, p_path: typeof body.path === 'string' ? body.path : null } };
    if (m === 'POST' && n === 3 && b === 'records') return { fn: 'person_record_save', args: { p_handle: a, p_rec: body } };
    if (m === 'POST' && n === 3 && b === 'benefits') return { fn: 'person_benefit_save', args: { p_handle: a, p_b: body } };
    if (m === 'POST' && n === 3 && b === 'pay-changes') return { fn: 'pay_change_raise', args: { p_handle: a, p_req: body } };
    if (m === 'GET' && n === 4 && b === 'contracts') return { fn: 'employee_contract_download', args: { p_handle: a, p_id: c } };
    return null;
  }
  if (area === 'records' && n === 2 && m === 'DELETE') return { fn: 'person_record_delete', args: { p_id: a } };
  if (area === 'records' && n === 3) {
    if (m === 'POST' && b === 'verify') return { fn: 'person_record_verify', args: { p_id: a } };
    if (m === 'POST' && b === 'acknowledge') return { fn: 'person_record_acknowledge', args: { p_id: a } };
    if (m === 'GET' && b === 'history') return { fn: 'person_record_history', args: { p_id: a } };
    return null;
  }
  if (area === 'benefits' && n === 1) {
    if (m === 'GET') return { fn: 'benefit_plans_list', args: {} };
    if (m === 'POST') return { fn: 'benefit_plan_save', args: { p_plan: body } };
  }
  if (area === 'benefit-costs' && n === 1 && m === 'GET') return { fn: 'benefit_costs', args: { p_month: query.get('month') } };
  if (area === 'pay-changes') {
    if (n === 1 && m === 'GET') return { fn: 'pay_change_list', args: { p_status: query.get('status') } };
    if (n === 3 && m === 'POST' && b === 'decide') {
      return { fn: 'pay_change_decide', args: { p_id: a, p_approve: body.approve === true, p_note: typeof body.note === 'string' ? body.note : null } };
    }
    if (n === 3 && m === 'POST' && b === 'cancel') return { fn: 'pay_change_cancel', args: { p_id: a } };
  }
  if (area === 'letter-templates' && n === 1) {
    if (m === 'GET') return { fn: 'letter_templates_list', args: {} };
    if (m === 'POST') return { fn: 'letter_template_save', args: { p_t: body } };
  }
  return null;
}

const under = (path: string, base: string) => path === base || path.startsWith(`${base}/`);

export interface DomainDeps {
  rpc: Rpc;              // any database function, with its retries
  companyCall: Rpc;      // a function of the active company
  sleep: Sleep;
  team: () => Promise<unknown>;  // the same request to the team server
}

export async function cloudDomainCall(deps: DomainDeps, chip: string, method: string, path: string, body?: unknown,
  headers?: Record<string, string>): Promise<unknown> {
  const url = new URL(path, 'http://domain.invalid');
  const p = url.pathname;
  const segments = p.split('/').slice(3).map(decodeURIComponent);
  const area = segments[0] ?? '';
  const org = cloudSession.state.get().activeOrgId ?? '';
  try {
    if ((chip === 'hr' && HR_AREAS.includes(area)) || (chip === 'bookkeeping' && BK_AREAS.includes(area))) {
      const route = routeOf(method, segments, url.searchParams, body);
      if (!route) throw new ServerHttpError(404, `no such route: ${method.toUpperCase()} ${p}`, { error: `no such route: ${method.toUpperCase()} ${p}` });
      return await deps.companyCall(route.fn, route.args);
    }
    if ((chip === 'bookkeeping' && under(p, '/v1/bookkeeping')) || (chip === 'hr' && under(p, '/v1/hr/payroll'))) {
      return fromEnvelope(await bkHttp(deps.rpc, deps.sleep, org, method, path, body, headers));
    }
    if (chip === 'papers' && under(p, '/v1/papers')) {
      return fromEnvelope(await deps.rpc('papers_http', { ...buildEnvelope(method, path, body, headers), p_org: org }));
    }
    if ((chip === 'assets' || chip === 'stock') && under(p, `/v1/${chip}`)) {
      return fromEnvelope(await deps.rpc('inv_http', { ...buildEnvelope(method, path, body, headers), p_org: org }));
    }
  } catch (e) {
    throw toServerError(e);
  }
  return deps.team();
}
