// A copy of the page's console errors and warnings for support reports:
// one line per call (ISO time, level, the arguments joined by spaces), cut
// to 300 characters, objects as JSON cut to 200; the last 200 lines are
// kept. Lines are kept as written: they pass the log redactor when a report
// takes them.
export const LINE_LIMIT = 300;
export const OBJECT_LIMIT = 200;
export const KEPT_LINES = 200;

function argText(arg: unknown): string {
  if (typeof arg === 'string') return arg;
  if (arg instanceof Error) return `${arg.name}: ${arg.message}`;
  if (arg === null || typeof arg !== 'object') return String(arg);
  let json: string | undefined;
  try {
    json = JSON.stringify(arg);
  } catch {
    json = undefined;
  }
  return (json ?? String(arg)).slice(0, OBJECT_LIMIT);
}

export function consoleLine(level: 'error' | 'warn', args: readonly unknown[], now = new Date()): string {
  return `${now.toISOString()} ${level} ${args.map(argText).join(' ')}`.slice(0, LINE_LIMIT);
}

export class ConsoleCapture {
  private readonly kept: string[] = [];

  add(line: string): void {
    this.kept.push(line);
    if (this.kept.length > KEPT_LINES) this.kept.splice(0, this.kept.length - KEPT_LINES);
  }

  // The newest `n` lines, oldest first.
  last(n: number): string[] {
    return this.kept.slice(-n);
  }

  // Copies what console.error and console.warn are given, then passes it on;
  // the returned function puts the console back.
  attach(target: Console = console): () => void {
    const error = target.error;
    const warn = target.warn;
    target.error = (...args: unknown[]) => {
      this.add(consoleLine('error', args));
      error.apply(target, args);
    };
    target.warn = (...args: unknown[]) => {
      this.add(consoleLine('warn', args));
      warn.apply(target, args);
    };
    return () => {
      target.error = error;
      target.warn = warn;
    };
  }
}

export const consoleCapture = new ConsoleCapture();
