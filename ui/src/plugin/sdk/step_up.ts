// The page's own prompt for the second sign-in step, loaded when it is first
// asked for: its dialog's components are not needed before.
import type { StepUpAsk } from './mfa_caps';

export function askStepUp(ask: StepUpAsk): Promise<string | null> {
  return import('./step_up_prompt').then((m) => m.askStepUpCode(ask));
}
