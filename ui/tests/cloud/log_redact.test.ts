import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { logRedact } from '../../src/cloud/log_redact';

describe('the log redactor of support reports', () => {
  // The program's own redactor answers these the same way.
  it.each([
    ['bearer', 'Authorization: Bearer abc.DEF_~+/=-1 rest', 'Authorization: Bearer [REDACTED] rest'],
    ['bearer lower case', 'sent bearer xyz', 'sent Bearer [REDACTED]'],
    ['bearer across white space', 'BEARER \t\n tok', 'Bearer [REDACTED]'],
    ['bearer needs a token', 'Bearer !!!', 'Bearer !!!'],
    ['bearer inside a word', 'xBearer tok', 'xBearer tok'],
    ['bearer after a non-ASCII letter', 'éBearer tok', 'éBearer tok'],
    ['bearer after a non-word character', '€Bearer tok', '€Bearer [REDACTED]'],
    ['bearer after a no-break space', 'a\u00a0bearer\u00a0tok', 'a\u00a0Bearer [REDACTED]'],
    ['bearer after an information separator', 'a\u001cbearer\u001ftok', 'a\u001cBearer [REDACTED]'],
    ['token', 'Authorization: Token my-id.1:s3cr3t"x', 'Authorization: Token [REDACTED]"x'],
    ['token stops at a quote', "token a:b'c", "Token [REDACTED]'c"],
    ['token needs a colon', 'Token abc def', 'Token abc def'],
    ['basic', 'basic dXNlcjpwYXNz== and', 'Basic [REDACTED] and'],
    ['two matches', 'Bearer a Bearer b', 'Bearer [REDACTED] Bearer [REDACTED]'],
    ['password member', '{"password": "hunter2", "user":"x"}', '{"password": "[REDACTED]", "user":"x"}'],
    ['mixed-case key kept', '{"Password" :"a\\"b\\\\"}', '{"Password" :"[REDACTED]"}'],
    ['oauth members', '{"access_token":"a.b","refresh_token" : "r1","id_token":"i","token_type":"bearer"}',
      '{"access_token":"[REDACTED]","refresh_token" : "[REDACTED]","id_token":"[REDACTED]","token_type":"bearer"}'],
    ['client and key members', '{"client_secret":"c","clientSecret":"c","apiKey":"k","API_KEY":"k","x":1}',
      '{"client_secret":"[REDACTED]","clientSecret":"[REDACTED]","apiKey":"[REDACTED]","API_KEY":"[REDACTED]","x":1}'],
    ['camel and kebab members', '"accessToken":"a","refresh-token":"r","secretKey":"s","private_key":"p","passwd":"w"',
      '"accessToken":"[REDACTED]","refresh-token":"[REDACTED]","secretKey":"[REDACTED]","private_key":"[REDACTED]","passwd":"[REDACTED]"'],
    ['names that only contain a credential word', '{"tokenCount":"3","keyName":"k","apiKeys":"x","myapiKey":"y"}',
      '{"tokenCount":"3","keyName":"k","apiKeys":"x","myapiKey":"y"}'],
    ['password not a string', '{"password": 12}', '{"password": 12}'],
    ['nothing to do', 'plain text', 'plain text'],
  ])('%s', (_name, input, want) => {
    expect(logRedact(input)).toBe(want);
  });

  it('replaces the page secrets first, and leaves short ones alone', () => {
    expect(logRedact('a short77 b', ['short77'])).toBe('a short77 b');
    expect(logRedact('eight888/eight888 and eight888.', ['eight888'])).toBe('[REDACTED]/[REDACTED] and [REDACTED].');
    expect(logRedact('GET /v1/notifications/stream?token=tok-0123456789 failed', ['tok-0123456789']))
      .toBe('GET /v1/notifications/stream?token=[REDACTED] failed');
    expect(logRedact('Bearer tok-0123456789', ['tok-0123456789'])).toBe('Bearer [REDACTED]');
  });

  // Python's re with the same patterns, as the program's own redactor is
  // checked, on inputs built from pieces that reach every pattern's edges.
  it('agrees with Python re on built inputs', () => {
    const python = spawnSync('python3', ['--version']);
    if (python.status !== 0) throw new Error('python3 is needed as the oracle of this test');
    const secrets = ['s3cret-value', 'another.secret.token'];
    const pieces = [
      'Bearer', 'bearer', 'BEARER', 'BeArEr', 'Token', 'token', 'TOKEN', 'Basic', 'basic', 'xBearer', '_Token',
      '"password"', '"Password"', '"PASSWORD"', '"tokenSecret"', '"token_secret"', '"TokenSecret"',
      '"access_token"', '"refreshToken"', '"client-secret"', '"apiKey"', '"API_KEY"', '"apikeys"',
      ' ', '  ', '\t', '\n', '\r\n', '\u00a0', '\u2003', '\u3000', '\u000b', '\u001c',
      ':', ': ', '"', "'", '\\', '\\"', '\\\\', 'abc', 'XYZ', 'x.y', 'a-b', 'a_b', '~', '+', '/', '=', '==',
      '-', '1', '42', 'id:sec', 'user:pass', 'é', 'ß', '中', '€', '\u0663',
      '!', '{', '}', ',', 's3cret-value', 's3cret', 'another.secret.token', 'secret', '[REDACTED]',
      'Token id.1:', 'token a-b:', 'TOKEN x_y:', 'Bearer ', 'basic ', '"password": "', '"Password" :"',
      '"tokenSecret":"', '"token_secret" : "', '"password":', ': "'];
    let seed = 20261221;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const inputs: string[] = [];
    for (let i = 0; i < 4000; i++) {
      let s = '';
      for (let n = 1 + next(24); n > 0; n--) s += pieces[next(pieces.length)];
      inputs.push(s);
    }
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-redact-'));
    try {
      const script = `
import json, re, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
pats = [
    (re.compile(r'(?i)\\bBearer\\s+[A-Za-z0-9._~+/=\\-]+'), 'Bearer [REDACTED]'),
    (re.compile(r'(?i)\\bToken\\s+[A-Za-z0-9._\\-]+:[^\\s"\\']+'), 'Token [REDACTED]'),
    (re.compile(r'(?i)\\bBasic\\s+[A-Za-z0-9+/=]+'), 'Basic [REDACTED]'),
    (re.compile(r'(?i)("(?:password|passwd|token[_-]?secret|access[_-]?token|refresh[_-]?token|id[_-]?token|'
                r'client[_-]?secret|api[_-]?key|secret[_-]?key|private[_-]?key)"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"'),
     r'\\g<1>"[REDACTED]"'),
]
out = []
for text in data["inputs"]:
    for s in data["secrets"]:
        text = text.replace(s, "[REDACTED]")
    for p, r in pats:
        text = p.sub(r, text)
    out.append(text)
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
`;
      fs.writeFileSync(path.join(dir, 'redact.py'), script);
      fs.writeFileSync(path.join(dir, 'in.json'), JSON.stringify({ inputs, secrets }));
      const run = spawnSync('python3', [path.join(dir, 'redact.py'), path.join(dir, 'in.json'), path.join(dir, 'out.json')]);
      expect(run.status, String(run.stderr)).toBe(0);
      const expected = JSON.parse(fs.readFileSync(path.join(dir, 'out.json'), 'utf8')) as string[];
      const differ = inputs.map((s, i) => ({ input: s, ours: logRedact(s, secrets), python: expected[i] }))
        .filter((d) => d.ours !== d.python);
      expect(differ.slice(0, 5)).toEqual([]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
