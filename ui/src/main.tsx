import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { chipWindowTarget, mountChipWindow } from './chip_window.js';
import { applySessionHandoff } from './storage/session_handoff';
import { startAppServices } from './app_services';
import { refreshTeamSession } from './session/team_server';

applySessionHandoff();
refreshTeamSession();

const root = document.getElementById('app')!;
const chipWindow = chipWindowTarget(window.__novraPluginWin, window.location.search);
if (chipWindow) {
  mountChipWindow(root, chipWindow);
} else {
  startAppServices();
  createRoot(root).render(<App />);
}
