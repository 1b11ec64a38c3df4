// The main shell's list of installed chips: one tile per chip that loaded,
// a plain line for one that did not. A tile opens the chip in its own window,
// or inside the main window when the program cannot open one.

import { ENGINE_EVENT, invoke, listen } from './event.js';
import { chipHeading, chipName, chipRouteView } from './chip_view.js';
import { recordPresses, windowLaunchRequest } from './window_launch.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

function tileIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'chip-tile-icon');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '24');
  svg.setAttribute('height', '24');
  svg.setAttribute('aria-hidden', 'true');
  const body = document.createElementNS(SVG_NS, 'rect');
  for (const [k, v] of Object.entries({ x: 6, y: 6, width: 12, height: 12, rx: 2 })) body.setAttribute(k, String(v));
  const pins = document.createElementNS(SVG_NS, 'path');
  pins.setAttribute('d', 'M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4');
  for (const part of [body, pins]) {
    part.setAttribute('fill', 'none');
    part.setAttribute('stroke', 'currentColor');
    part.setAttribute('stroke-width', '1.6');
    part.setAttribute('stroke-linecap', 'round');
  }
  svg.append(body, pins);
  return svg;
}

function failureText(entry) {
  const reason = typeof entry.reason === 'string' ? entry.reason : '';
  return `Couldn't load ${entry.id}: ${entry.status}: ${reason}`;
}

// Shows the chip inside the main window right after `anchor`, replacing a
// chip shown there before.
export function openInline(anchor, chipId, name) {
  const section = document.createElement('section');
  section.id = 'chip-inline';
  section.className = 'chip-inline';
  section.dataset.chip = chipId;
  section.append(chipHeading(name), chipRouteView(''));
  const previous = document.getElementById('chip-inline');
  if (previous) previous.replaceWith(section);
  else anchor.after(section);
  return section;
}

async function openChip(anchor, chipId, name) {
  // Taken before any await: the press that opened the chip must still count.
  const genie = windowLaunchRequest();
  try {
    await invoke('chip_window_open', { chipId, title: name, route: null, genie });
  } catch (error) {
    console.warn('chip window failed; opening inline', error);
    openInline(anchor, chipId, name);
  }
}

function tileFor(anchor, entry) {
  const name = chipName(entry, entry.id);
  const tile = document.createElement('button');
  tile.type = 'button';
  tile.className = 'chip-tile';
  tile.dataset.chipId = entry.id;
  const label = document.createElement('span');
  label.className = 'chip-tile-name';
  label.textContent = name;
  tile.append(tileIcon(), label);
  tile.addEventListener('click', () => openChip(anchor, entry.id, name));
  return tile;
}

function render(list, entries) {
  const items = [];
  for (const entry of entries) {
    if (!entry || typeof entry.id !== 'string') continue;
    if (entry.status === 'ok') {
      items.push(tileFor(list, entry));
    } else {
      const line = document.createElement('p');
      line.className = 'chip-failure';
      line.dataset.chipId = entry.id;
      line.textContent = failureText(entry);
      items.push(line);
    }
  }
  list.replaceChildren(...items);
}

// Mounts the tile list into `host` and keeps it current. Answers can arrive
// out of order when chips change quickly; only the newest request renders.
export function mountChipTiles(host) {
  recordPresses();
  const list = document.createElement('div');
  list.id = 'chip-tiles';
  list.className = 'chip-tiles';
  host.append(list);

  let latest = 0;
  const refresh = async () => {
    const ticket = ++latest;
    try {
      const entries = await invoke('plugins_list_installed');
      if (ticket !== latest) return;
      render(list, Array.isArray(entries) ? entries : []);
      list.dataset.state = 'ready';
    } catch (error) {
      if (ticket !== latest) return;
      console.warn('[plugins] plugins_list_installed failed', error);
      list.replaceChildren();
      list.dataset.state = 'error';
    }
  };
  listen(ENGINE_EVENT, ({ payload }) => {
    if (payload && payload.type === 'pluginsChanged') refresh();
  });
  refresh();
  return list;
}
