import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import './styles/controls.css';
import './styles/settings.css';
import './styles/home.css';
import './styles/setup.css';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { applySessionHandoff } from './storage/session_handoff';
import { startAppServices } from './app_services';
import { refreshTeamSession } from './session/team_server';
import { moveAppearanceKeys, resetSidebarPins } from './storage/appearance_moves';
import { startAppearance } from './appearance/appearance';
import { startUiScale } from './appearance/ui_scale';
import { reloadPins } from './chips/sidebar_pins';
import { recordFirstStartMove } from './session/studio_move';
import { startChipLoading } from './plugin/loader';
import { afterChipsReloaded } from './plugin/catalog_sync';
import { hasEngine } from './engine/ipc';
import { chipWindowTarget } from './chip_window_target';
import { markFirstScreen, sdkInstalled } from './shell/page_ready';
import { whenPastSplash } from './shell/first_screen';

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
// Chips take the page's libraries from the chip host SDK: they load once it
// is installed, after the first screen.
if (hasEngine()) startChipLoading(chipWindow ? undefined : afterChipsReloaded, sdkInstalled);
else void sdkInstalled().then(() => import('./plugin/built_in_chips')).then((m) => m.startBuiltInChips());
if (chipWindow) {
  markFirstScreen();
  void sdkInstalled().then(() => import('./chip_window')).then((m) => m.mountChipWindow(root, chipWindow));
} else {
  moveAppearanceKeys();
  resetSidebarPins();
  reloadPins();
  startAppServices();
  // The cloud session, asked for before this code loaded, is usually in
  // already or soon after; the page's own splash shows until then. The first
  // screen is drawn at once: in a task of its own it could wait behind a
  // frame of the splash.
  whenPastSplash(() => {
    const app = createRoot(root);
    flushSync(() => app.render(<App />));
  });
}
