// The page's own chip host SDK, with its toasts.
import { installNovraSdk } from './sdk';
import { showToast } from '../hub/Toasts';

export function installPageSdk(): void {
  installNovraSdk({ toast: showToast });
}
