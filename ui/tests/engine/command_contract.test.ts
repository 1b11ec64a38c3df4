import { describe, expect, it } from 'vitest';
import { contractFault } from '../command_contract';

// The fake bridge's check of every call, against the generated table.
describe('the command contract of the test bridge', () => {
  it.each([
    ['caps_version', { ns: 'files' }, null],
    ['caps_version', { namespace: 'files' }, 'invalid args `namespace` for command `caps_version`: command caps_version reads no key namespace'],
    ['caps_version', {}, 'invalid args `ns` for command `caps_version`: command caps_version missing required key ns'],
    ['caps_version', { ns: 3 }, 'invalid args `ns` for command `caps_version`: command caps_version expected text for key ns, got 3'],
    ['local_data_remove_device', {}, 'invalid args `trashApp` for command `local_data_remove_device`: command local_data_remove_device missing required key trashApp'],
    ['caps_notify_send', { pluginId: 'demo', req: null }, null],
    ['caps_data_query', { pluginId: 'demo', collection: null }, 'invalid args `collection` for command `caps_data_query`: command caps_data_query takes no null for key collection'],
    ['open_path', { path: '/tmp/a' }, null],
    ['get_setting', {}, 'Command get_setting not found'],
  ])('%s %j', (command, args, fault) => {
    expect(contractFault(command, args)).toBe(fault);
  });
});
