import './main.css';
import { ENGINE_EVENT, errorText, invoke, listen } from './event.js';
import { chipWindowTarget, mountChipWindow } from './chip_window.js';
import { mountChipTiles } from './chip_tiles.js';

const app = document.getElementById('app');

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function mount() {
  const shell = element('main', 'shell');
  const header = element('header', 'shell-header');
  header.append(element('h1', 'shell-title', 'Novra'));
  const status = element('p', 'shell-status', 'Connecting to the engine…');
  status.id = 'engine-status';
  const events = element('ol', 'shell-events');
  events.id = 'engine-events';
  shell.append(header, status);
  mountChipTiles(shell);
  shell.append(events);
  app.replaceChildren(shell);
  document.getElementById('splash')?.remove();

  listen(ENGINE_EVENT, ({ payload }) => {
    const item = element('li', 'shell-event', payload && payload.type ? payload.type : JSON.stringify(payload));
    events.prepend(item);
    while (events.childElementCount > 20) events.lastElementChild.remove();
  });

  invoke('engine_api_version')
    .then((version) => {
      status.textContent = `Engine ${version}`;
      status.dataset.state = 'ready';
    })
    .catch((error) => {
      status.textContent = `Engine not ready: ${errorText(error)}`;
      status.dataset.state = 'error';
    });
}

// A chip's own window loads this same page; it then shows only that chip.
const chipWindow = chipWindowTarget(window.__novraPluginWin, window.location.search);
if (chipWindow) mountChipWindow(app, chipWindow);
else mount();
