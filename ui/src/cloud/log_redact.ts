// Redaction of console text before it leaves the page in a support report:
// the same rules as the program's own log redactor. First the page's own
// secrets (its session tokens) become "[REDACTED]", in the order given;
// then four credential patterns, case-insensitive, each replacing every
// non-overlapping match:
//   Bearer <token>            -> "Bearer [REDACTED]"
//   Token <id>:<secret>       -> "Token [REDACTED]"
//   Basic <base64>            -> "Basic [REDACTED]"
//   "password": "<string>"    -> the key, colon and blanks kept, value "[REDACTED]"
//                                (and passwd, tokenSecret, accessToken,
//                                refreshToken, idToken, clientSecret, apiKey,
//                                secretKey, privateKey, each camelCase,
//                                snake_case or kebab-case)
// White space and word boundaries follow Unicode, as in the program.
export const MIN_SECRET_LENGTH = 8;

// The program's white space: Unicode's White_Space plus U+001C..U+001F.
const SPACE = '\\t\\n\\x0b\\x0c\\r \\x1c-\\x1f\\x85\\xa0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
// Not preceded by a letter, a number or "_".
const WORD_START = '(?<![\\p{L}\\p{N}_])';

const PATTERNS: [RegExp, string][] = [
  [new RegExp(`${WORD_START}Bearer[${SPACE}]+[A-Za-z0-9._~+/=\\-]+`, 'giu'), 'Bearer [REDACTED]'],
  [new RegExp(`${WORD_START}Token[${SPACE}]+[A-Za-z0-9._\\-]+:[^${SPACE}"']+`, 'giu'), 'Token [REDACTED]'],
  [new RegExp(`${WORD_START}Basic[${SPACE}]+[A-Za-z0-9+/=]+`, 'giu'), 'Basic [REDACTED]'],
  [new RegExp('("(?:password|passwd|token[_-]?secret|access[_-]?token|refresh[_-]?token|id[_-]?token|client[_-]?secret|'
    + `api[_-]?key|secret[_-]?key|private[_-]?key)"[${SPACE}]*:[${SPACE}]*)"(?:[^"\\\\]|\\\\.)*"`, 'giu'), '$1"[REDACTED]"'],
];

// Secrets shorter than MIN_SECRET_LENGTH are left alone (too likely to be
// ordinary words), as the program does.
export function logRedact(text: string, secrets: readonly string[] = []): string {
  let out = text;
  for (const s of secrets) if (s.length >= MIN_SECRET_LENGTH) out = out.split(s).join('[REDACTED]');
  for (const [re, replacement] of PATTERNS) out = out.replace(re, replacement);
  return out;
}
