import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import './styles/controls.css';
import './styles/settings.css';
import './styles/home.css';
import './styles/setup.css';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { chipWindowTarget, mountChipWindow } from './chip_window';
import { applySessionHandoff } from './storage/session_handoff';
import { startAppServices } from './app_services';
import { refreshTeamSession } from './session/team_server';
import { moveAppearanceKeys, resetSidebarPins } from './storage/appearance_moves';
import { startAppearance } from './appearance/appearance';
import { startUiScale } from './appearance/ui_scale';
import { reloadPins } from './chips/sidebar_pins';
import { recordFirstStartMove } from './session/studio_move';
import { installNovraSdk } from './plugin/sdk';
import { startChipLoading } from './plugin/loader';
import { startBuiltInChips } from './plugin/built_in_chips';
import { afterChipsReloaded } from './plugin/catalog_sync';
import { hasEngine } from './engine/ipc';
import { showToast } from './hub/Toasts';

// Before any chip module is imported: chips take the page's libraries from it.
installNovraSdk({ toast: showToast });

// A team-server session left from before this device's first start moves to
// the cloud account; one handed over by the address below is kept.
recordFirstStartMove();
const root = document.getElementById('app')!;
const chipWindow = chipWindowTarget(window.__novraPluginWin, window.location.search);
// A session handed over by address is taken only by the main page as it
// loads: a chip page could otherwise plant a session of its choosing.
if (!chipWindow) applySessionHandoff();
refreshTeamSession();

startAppearance();
startUiScale();
if (hasEngine()) startChipLoading(chipWindow ? undefined : afterChipsReloaded);
else void startBuiltInChips();
if (chipWindow) {
  mountChipWindow(root, chipWindow);
} else {
  moveAppearanceKeys();
  resetSidebarPins();
  reloadPins();
  startAppServices();
  createRoot(root).render(<App />);
}
