// Which chip a page loaded into a chip's own window shows. The program tells
// the page through window.__novraPluginWin (an initialization script) and,
// for shells that cannot run one, through the page's query.

function parseJsonOr(text: string, fallback: unknown): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

// What a chip window shows: the chip, which of its surfaces and that
// surface's parameters as the program passed them.
export interface ChipWindowTarget {
  chipId: string;
  surface: string;
  params: unknown;
}


// What this page shows as a chip window: {chipId, surface, params}, or null
// for the main shell. `global` is window.__novraPluginWin, `search` the
// page's query text.
export function chipWindowTarget(global: unknown, search: string): ChipWindowTarget | null {
  const given = global !== null && typeof global === 'object' ? (global as Record<string, unknown>) : {};
  if (typeof given.plugin === 'string' && given.plugin !== '') {
    return {
      chipId: given.plugin,
      surface: typeof given.surface === 'string' ? given.surface : '',
      params: given.params === undefined ? {} : given.params,
    };
  }
  const query = new URLSearchParams(search);
  if (query.get('surface') === 'pluginwin') {
    const params: Record<string, string> = {};
    for (const [key, value] of query) {
      if (key !== 'surface' && key !== 'plugin' && key !== 'clsurface') params[key] = value;
    }
    return { chipId: query.get('plugin') || '', surface: query.get('clsurface') || '', params };
  }
  // The form the program appends to chip window addresses itself.
  const plugin = query.get('plugin');
  if (plugin) {
    const paramsText = query.get('params');
    return {
      chipId: plugin,
      surface: query.get('surface') || '',
      params: paramsText === null ? {} : parseJsonOr(paramsText, {}),
    };
  }
  return null;
}
