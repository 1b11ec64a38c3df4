import { listen } from './event.js';

// The overlay stage: a transparent, click-through layer that shows what the
// program asks it to play and clears on request.
const stage = document.getElementById('stage');

listen('genie-play', ({ payload }) => {
  const item = document.createElement('div');
  item.className = 'genie-item';
  item.textContent = payload && typeof payload.text === 'string' ? payload.text : '';
  item.style.cssText =
    'position:absolute;right:24px;bottom:24px;padding:10px 14px;border-radius:10px;' +
    'background:rgba(11,13,17,.82);color:#e8eaef;font:14px system-ui,sans-serif';
  stage.replaceChildren(item);
});

listen('genie-clear', () => stage.replaceChildren());
