import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppBridge, type ChipDefinition } from '../../src/engine/app_bridge';
import { confirmDestructiveAction } from '../../src/engine/confirm_action';

function bridgeWith(chips: Record<string, ChipDefinition>, confirm: (a: string, c: string) => Promise<boolean> = async () => true) {
  const replies: { requestId: string; ok: unknown; error: string | null }[] = [];
  const bridge = new AppBridge({
    reply: async (r) => { replies.push(r); },
    findChip: (id) => chips[id],
    confirm,
  });
  return { bridge, replies };
}

describe('app bridge', () => {
  it('answers each request by its id, registering a chip that was not opened yet', async () => {
    const run = vi.fn((args: unknown) => ({ ran: args }));
    const chips: Record<string, ChipDefinition> = {
      flow: {
        agentActions: (_id, reg) => {
          reg.register('open', run);
          reg.readState((key) => ({ key }));
        },
      },
    };
    const { bridge, replies } = bridgeWith(chips);
    const requests = [
      { requestId: 'r1', op: 'invokeAction', payload: { chipId: 'flow', action: 'open', args: { id: 3 } } },
      { requestId: 'r2', op: 'invokeAction', payload: { chipId: 'flow', action: 'open' } },
      { requestId: 'r3', op: 'invokeAction', payload: { chipId: 'flow', action: 'close' } },
      { requestId: 'r4', op: 'readState', payload: { chipId: 'flow', key: 'tasks' } },
      { requestId: 'r5', op: 'readState', payload: { chipId: 'flow', key: 7 } },
      { requestId: 'r6', op: 'readState', payload: { chipId: 'hr' } },
      { requestId: 'r7', op: 'ping' },
      { requestId: 'r8', op: 'invokeAction' },
    ];
    for (const r of requests) await bridge.handle(r);
    expect(replies).toEqual([
      { requestId: 'r1', ok: { ran: { id: 3 } }, error: null },
      { requestId: 'r2', ok: { ran: {} }, error: null },
      { requestId: 'r3', ok: null, error: 'chip "flow" has no action "close"' },
      { requestId: 'r4', ok: { key: 'tasks' }, error: null },
      { requestId: 'r5', ok: { key: null }, error: null },
      { requestId: 'r6', ok: null, error: 'chip "hr" exposes no state reader' },
      { requestId: 'r7', ok: null, error: 'unsupported bridge op "ping"' },
      { requestId: 'r8', ok: null, error: 'chip "" has no action ""' },
    ]);
  });

  it('turns a throwing handler into an error reply and a handler without result into null', async () => {
    const { bridge, replies } = bridgeWith({});
    bridge.register('flow', 'fail', () => { throw new Error('disk full'); });
    bridge.register('flow', 'quiet', () => undefined);
    await bridge.handle({ requestId: 'a', op: 'invokeAction', payload: { chipId: 'flow', action: 'fail' } });
    await bridge.handle({ requestId: 'b', op: 'invokeAction', payload: { chipId: 'flow', action: 'quiet' } });
    expect(replies).toEqual([
      { requestId: 'a', ok: null, error: 'disk full' },
      { requestId: 'b', ok: null, error: null },
    ]);
  });

  it('asks before a destructive action and fails closed', async () => {
    const cases: { name: string; destructive: unknown; confirm: () => Promise<boolean>; error: string | null; asked: boolean }[] = [
      { name: 'allowed', destructive: true, confirm: async () => true, error: null, asked: true },
      { name: 'declined', destructive: true, confirm: async () => false, error: 'declined by the user', asked: true },
      { name: 'the question fails', destructive: true, confirm: () => Promise.reject(new Error('no document')), error: 'no document', asked: true },
      { name: 'the text "true" does not ask', destructive: 'true', confirm: async () => false, error: null, asked: false },
    ];
    for (const c of cases) {
      const confirm = vi.fn(c.confirm);
      const { bridge, replies } = bridgeWith({}, confirm);
      const handler = vi.fn(() => 'done');
      bridge.register('files', 'deleteAll', handler);
      await bridge.handle({ requestId: 'x', op: 'invokeAction', payload: { chipId: 'files', action: 'deleteAll', destructive: c.destructive } });
      expect(replies[0]!.error, c.name).toBe(c.error);
      expect(handler.mock.calls.length, c.name).toBe(c.error === null ? 1 : 0);
      expect(confirm.mock.calls.length > 0, c.name).toBe(c.asked);
    }
  });

  it('mounts a chip again only after the installed chips change, and drops removed registrations', async () => {
    const agentActions = vi.fn();
    const { bridge, replies } = bridgeWith({ flow: { agentActions } });
    await bridge.ensureMounted('flow');
    await bridge.ensureMounted('flow');
    expect(agentActions).toHaveBeenCalledTimes(1);
    bridge.onEvent({ type: 'pluginsChanged' });
    await bridge.ensureMounted('flow');
    expect(agentActions).toHaveBeenCalledTimes(2);
    const remove = bridge.register('flow', 'open', () => 1);
    remove();
    await bridge.handle({ requestId: 'z', op: 'invokeAction', payload: { chipId: 'flow', action: 'open' } });
    expect(replies[0]!.error).toBe('chip "flow" has no action "open"');
  });
});

describe('the destructive-action question', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  it('shows the texts as a modal alert dialog with Allow focused', async () => {
    const answer = confirmDestructiveAction('deleteAll', 'files');
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector('h2')!.textContent).toBe('Allow this action?');
    expect(dialog.querySelector('p')!.textContent).toBe(
      'An AI agent wants to run deleteAll in files. This can make changes that are hard to undo.');
    expect([...dialog.querySelectorAll('strong')].map((b) => b.textContent)).toEqual(['deleteAll', 'files']);
    const buttons = [...dialog.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Not now', 'Allow']);
    expect(document.activeElement).toBe(buttons[1]);
    buttons[1]!.click();
    await expect(answer).resolves.toBe(true);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it('declines on "Not now" and on a click outside the card; adds its styles once', async () => {
    const first = confirmDestructiveAction('a', 'c');
    (document.querySelectorAll('.novra-confirm-actions button')[0] as HTMLButtonElement).click();
    await expect(first).resolves.toBe(false);
    const second = confirmDestructiveAction('a', 'c');
    (document.querySelector('.novra-confirm-backdrop') as HTMLElement).click();
    await expect(second).resolves.toBe(false);
    expect(document.querySelectorAll('#novra-confirm-action-style')).toHaveLength(1);
  });

  it('counts a page it cannot draw into as a refusal', async () => {
    const broken = { getElementById: () => { throw new Error('detached'); } } as unknown as Document;
    await expect(confirmDestructiveAction('a', 'c', broken)).resolves.toBe(false);
  });
});
