import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import './styles/settings.css';
import './styles/home.css';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { chipWindowTarget, mountChipWindow } from './chip_window.js';
import { applySessionHandoff } from './storage/session_handoff';
import { startAppServices } from './app_services';
import { refreshTeamSession } from './session/team_server';
import { moveAppearanceKeys, resetSidebarPins } from './storage/appearance_moves';
import { startAppearance } from './appearance/appearance';
import { startUiScale } from './appearance/ui_scale';
import { reloadPins } from './chips/sidebar_pins';
import { recordFirstStartMove } from './session/studio_move';

// A team-server session left from before this device's first start moves to
// the cloud account; one handed over by the address below is kept.
recordFirstStartMove();
applySessionHandoff();
refreshTeamSession();

startAppearance();
startUiScale();

const root = document.getElementById('app')!;
const chipWindow = chipWindowTarget(window.__novraPluginWin, window.location.search);
if (chipWindow) {
  mountChipWindow(root, chipWindow);
} else {
  moveAppearanceKeys();
  resetSidebarPins();
  reloadPins();
  startAppServices();
  createRoot(root).render(<App />);
}
