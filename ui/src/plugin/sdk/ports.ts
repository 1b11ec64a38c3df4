// What the SDK needs from the page that hosts it, handed in as the page
// starts: the SDK reaches no screen of the host by itself.
export interface SdkPorts {
  // Shows a short message in the page's toast area.
  toast(text: string): void;
  // Asks for the second sign-in step's code in the host's own page; without
  // it the SDK's page draws the prompt itself.
  askStepUp?(ask: StepUpAsk): Promise<string | null>;
}

import type { StepUpAsk } from './mfa_caps';

let ports: SdkPorts | null = null;

export function provideSdkPorts(given: SdkPorts): void {
  ports = given;
}

// A toast in a page that shows none (a test page, a page still starting)
// goes nowhere.
export function showSdkToast(text: string): void {
  ports?.toast(text);
}

export function stepUpAsker(): ((ask: StepUpAsk) => Promise<string | null>) | null {
  return ports?.askStepUp ?? null;
}
