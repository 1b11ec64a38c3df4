// Which cloud calls may be repeated after a doubtful failure: downloads,
// reads of the business envelopes (and their writes that carry an
// idempotency key or are known to change nothing), and the read-only
// database functions.

const FLOW_SAFE_POST = [
  /^\/tasks\/query$/, /^\/tasks\/common-statuses$/, /^\/tasks\/links\/query$/, /^\/tasks\/occurrences$/,
  /^\/time-entries\/totals$/, /^\/activity\/query$/, /^\/cards\/[^/]+\/data$/, /^\/cards\/[^/]+\/drilldown$/,
  /^\/cards\/preview$/, /^\/cards\/scope-preview$/, /^\/docs\/mentions\/resolve$/,
];
const BK_SAFE_POST = [
  /\/import\/preview$/, /\/rules\/preview$/, /\/email-templates\/render$/, /\/dispose\/preview$/,
  /\/purchases\/bills\/check$/, /\/sales\/[^/]+\/[^/]+\/pdf$/,
];

export const READ_ONLY_FUNCTIONS: ReadonlySet<string> = new Set([
  'slug_available', 'my_companies', 'set_active_org', 'get_setup', 'get_me', 'list_profiles', 'list_directory',
  'team_directory', 'my_skills', 'read_person_private', 'list_functions', 'admin_list_teams', 'list_sub_teams',
  'list_categories', 'list_ranks', 'list_skill_categories', 'list_tags', 'list_all_skills', 'get_my_chips',
  'admin_list_chips', 'admin_demo_group', 'pd_revision', 'pd_list', 'pd_get', 'notif_list', 'notif_mark_read',
  'notif_read_one', 'notif_dismiss', 'notif_clear', 'pf_list', 'pf_versions', 'pf_download', 'pf_get_config',
  'get_flow_owner', 'my_account_state', 'my_self_service', 'report_client_state', 'my_support_tickets',
  'my_support_ticket', 'support_attachment', 'support_desk_info', 'get_company_profile', 'compliance_calendar',
]);

export function isIdempotent(name: string, args: Record<string, unknown> = {}): boolean {
  if (name.startsWith('download:')) return true;
  if (name === 'flow_http' || name === 'bk_http') {
    const method = typeof args.p_method === 'string' ? args.p_method.toUpperCase() : '';
    if (method === 'GET' || method === 'HEAD') return true;
    const body = args.p_body;
    if (body && typeof body === 'object' && typeof (body as { idempotencyKey?: unknown }).idempotencyKey === 'string') {
      return true;
    }
    if (method === 'POST') {
      const path = (typeof args.p_path === 'string' ? args.p_path : '').split('?')[0]!;
      const safe = name === 'flow_http' ? FLOW_SAFE_POST : BK_SAFE_POST;
      if (safe.some((r) => r.test(path))) return true;
    }
  }
  return READ_ONLY_FUNCTIONS.has(name);
}
