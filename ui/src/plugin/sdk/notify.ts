// Notifications sent by chips: a chip may point its notification at itself
// or at a core surface, never at another chip or an outside address.
import { api } from '../../engine/api';
import { notificationFeed } from '../../notifications/notification_service';
import { notificationTarget, validTarget } from '../../notifications/targets';
import { currentMode } from '../../server/mode';
import { server } from '../../server/team_client';
import { chipRoutes } from '../chip_routes';

export interface NotifyRequest {
  to?: string;
  title: string;
  body?: string;
  target?: unknown;
  actionSurface?: string;
}

export async function notifySend(chipId: string, request: NotifyRequest): Promise<unknown> {
  let raw: unknown = request.target ?? { kind: 'chip', route: request.actionSurface };
  if (raw && typeof raw === 'object' && (raw as { kind?: unknown }).kind === 'chip' && (raw as { chipId?: unknown }).chipId === undefined) {
    raw = { ...raw, chipId };
  }
  const target = validTarget(raw);
  if (!target) throw new Error('notify.send: invalid target');
  if (target.kind === 'url' || (target.kind === 'chip' && target.chipId !== chipId)) {
    throw new Error('notify.send: a chip may only target itself or a core surface');
  }
  const actionSurface = target.kind === 'chip' ? target.route : request.actionSurface;
  if (currentMode() === 'cloud') {
    return server.notifications.send({
      pluginId: chipId, to: request.to, title: request.title, body: request.body, target, actionSurface,
    });
  }
  return api.caps.notifySend({
    pluginId: chipId, req: { to: request.to, title: request.title, body: request.body, actionSurface: actionSurface ?? null },
  });
}

export function notifyOn(chipId: string, listener: (n: Record<string, unknown>) => void): () => void {
  return notificationFeed.onNew((n) => {
    if (n.pluginId !== chipId) return;
    listener({
      id: n.id, title: n.title, body: n.body, actionSurface: n.actionSurface, target: notificationTarget(n),
      kind: n.kind, createdAt: n.createdAt,
    });
  });
}

export const notify = {
  send: notifySend,
  on: notifyOn,
  onOpenRoute: (chipId: string, handler: (route: string) => void) => chipRoutes.on(chipId, handler),
};
