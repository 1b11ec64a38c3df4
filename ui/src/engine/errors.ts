// The one error form of every engine call.

export class EngineApiError extends Error {
  readonly code: string;
  readonly retryable: boolean | undefined;
  constructor(code: string, message: string, retryable?: boolean) {
    super(message);
    this.name = 'EngineApiError';
    this.code = code;
    this.retryable = retryable;
  }
}

export class AiUnavailableError extends EngineApiError {
  constructor(message = 'AI provider not configured') {
    super('ai_unavailable', message, false);
    this.name = 'AiUnavailableError';
  }
}

function textForm(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// The program's command errors arrive as {code, message, retryable}; the
// shell reports its own refusals as plain text, which become "internal".
export function toEngineApiError(failure: unknown): EngineApiError {
  if (failure instanceof EngineApiError) return failure;
  if (failure !== null && typeof failure === 'object' && 'code' in failure && 'message' in failure) {
    const { code, message, retryable } = failure as { code: unknown; message: unknown; retryable?: unknown };
    if (typeof message === 'string') {
      return new EngineApiError(String(code), message, typeof retryable === 'boolean' ? retryable : undefined);
    }
  }
  return new EngineApiError('internal', textForm(failure));
}

// A short text for showing any failure to the user.
export function errorMessage(failure: unknown): string {
  return textForm(failure);
}
