import { describe, expect, it } from 'vitest';
import {
  blankDraft, checkDraft, fieldOfMessage, foldProgress, readProgress, readStatus, type ProgressLine, type TargetDraft,
} from '../../src/settings/server_update_view';

const good: TargetDraft = {
  ...blankDraft(), label: ' Studio ', sshHost: ' 10.0.0.5 ', sshPort: '2222', sshUser: 'deploy', serverUrl: 'https://srv.lan//', projectDir: '/srv/novra/',
};

describe('the fields of a server', () => {
  it('cleans a good server as the program stores it', () => {
    expect(checkDraft(good)).toEqual({
      target: { id: '', label: 'Studio', sshHost: '10.0.0.5', sshPort: 2222, sshUser: 'deploy', serverUrl: 'https://srv.lan', projectDir: '/srv/novra' },
      errors: {},
    });
  });

  it.each([
    ['label', '   ', 'Give the server a name.'],
    ['sshHost', 'a b', "The SSH host contains characters that aren't allowed"],
    ['sshHost', '-oProxyCommand=x', "The SSH host contains characters that aren't allowed"],
    ['sshHost', 'h'.repeat(254), "The SSH host contains characters that aren't allowed"],
    ['sshUser', 'root:x', "The SSH user contains characters that aren't allowed"],
    ['sshUser', 'jörg', "The SSH user contains characters that aren't allowed"],
    ['projectDir', '/', "The project folder contains characters that aren't allowed"],
    ['projectDir', 'srv/novra', "The project folder contains characters that aren't allowed"],
    ['projectDir', '/srv/../etc', "The project folder contains characters that aren't allowed"],
    ['projectDir', '/srv/my novra', "The project folder contains characters that aren't allowed"],
    ['projectDir', `/${'a'.repeat(256)}`, "The project folder contains characters that aren't allowed"],
    ['sshPort', '0', 'The SSH port must be 1-65535.'],
    ['sshPort', '65536', 'The SSH port must be 1-65535.'],
    ['sshPort', 'ssh', 'The SSH port must be 1-65535.'],
    ['serverUrl', 'HTTPS://srv', 'The server address must start with http:// or https://'],
    ['serverUrl', 'https://', 'The server address must start with http:// or https://'],
    ['serverUrl', 'https://srv lan', 'The server address must start with http:// or https://'],
  ] as const)('refuses %s %j with the message on that field', (key, value, message) => {
    const checked = checkDraft({ ...good, [key]: value });
    expect(checked.target).toBeNull();
    expect(checked.errors).toEqual({ [key]: message });
    expect(fieldOfMessage(message)).toBe(key);
  });

  it('lets through what the program lets through', () => {
    for (const [key, value] of [['sshHost', 'fe80::1'], ['sshHost', 'h'.repeat(253)], ['projectDir', '/srv/./novra'], ['projectDir', '/srv//novra'], ['sshUser', '_svc.deploy-1']] as const)
      expect(checkDraft({ ...good, [key]: value }).errors, `${key} ${value}`).toEqual({});
  });
});

describe('a host status', () => {
  it("reads the program's answer, and fills what is missing with the defaults", () => {
    expect(readStatus({
      host: { compose: true, project: false, tag: null, prevTag: null, legacy: [{ name: 'old', image: 'novra-server:1.2' }, { image: 'x' }],
        runningImage: 'novra-server:1.2', images: ['1.2', 3], backups: ['b2', 'b1'] },
      liveTag: '1.2',
    })).toEqual({ compose: true, project: false, tag: null, prevTag: null, legacy: [{ name: 'old', image: 'novra-server:1.2' }],
      runningImage: 'novra-server:1.2', images: ['1.2'], backups: ['b2', 'b1'], liveTag: '1.2' });
    expect(readStatus(null)).toMatchObject({ compose: false, project: false, legacy: [], images: [], liveTag: null });
  });
});

describe('the progress of a change', () => {
  it('folds the upload into its latest step and keeps the other steps in order', () => {
    const events = [
      { targetId: 't', step: 'upload', message: 'Uploading 1.4', sent: 1, total: 4 },
      { targetId: 't', step: 'upload', message: 'Uploading 1.4', sent: 4, total: 4 },
      { targetId: 't', step: 'backup', message: 'Stopping the server and backing up its databases' },
      { targetId: 't', step: 'nonsense', message: 'x' },
      { targetId: 't', step: 'done', message: 'Studio is on 1.4' },
    ];
    let lines: ProgressLine[] = [];
    for (const e of events) {
      const line = readProgress(e);
      if (line) lines = foldProgress(lines, line);
    }
    expect(lines.map((l) => [l.step, l.sent])).toEqual([['upload', 4], ['backup', undefined], ['done', undefined]]);
  });
});
