// Background canvases: each is one value per theme of eleven custom
// properties of the document element. Charcoal is the style sheet's own
// values, so choosing it removes every override.
export const CANVAS_PROPERTIES = [
  '--bg', '--sidebar', '--rail-bg', '--card', '--sand', '--chip', '--soft', '--bg-inset', '--bg-popover', '--bg-hint', '--raised',
] as const;

export type CanvasId = 'charcoal' | 'graphite' | 'midnight' | 'espresso';
type Values = readonly string[];

interface Canvas {
  id: CanvasId;
  label: string;
  dark: Values;
  light: Values;
}

// Values in the order of CANVAS_PROPERTIES.
export const CANVASES: readonly Canvas[] = [
  {
    id: 'charcoal', label: 'Charcoal',
    dark: ['#111315', '#111315', '#0c0d0f', '#1b1e21', '#1c2023', '#1c2023', '#24282c', '#171a1d', '#181c20', '#191c1f', '#2e3033'],
    light: ['#f4f3f1', '#eceae7', '#eceae7', '#ffffff', '#efeeeb', '#efeeeb', '#e7e5e1', '#f6f5f3', '#ffffff', '#f0efec', '#dcdad6'],
  },
  {
    id: 'graphite', label: 'Graphite',
    dark: ['#131313', '#131313', '#0d0d0d', '#1e1e1f', '#202021', '#202021', '#29292a', '#19191a', '#1c1c1d', '#1b1b1c', '#323233'],
    light: ['#f3f4f5', '#e9eaec', '#e9eaec', '#ffffff', '#eeeff1', '#eeeff1', '#e4e6e8', '#f5f6f7', '#ffffff', '#eff0f2', '#d8dadd'],
  },
  {
    id: 'midnight', label: 'Midnight',
    dark: ['#0f1320', '#0f1320', '#0a0d17', '#182033', '#1a2236', '#1a2236', '#222b41', '#141a2a', '#161d2f', '#171e2f', '#2a3550'],
    light: ['#eef2f8', '#e3e9f2', '#e3e9f2', '#fbfcfe', '#e8edf5', '#e8edf5', '#dde4ef', '#f2f5fa', '#fbfcfe', '#e9eef6', '#cfd8e6'],
  },
  {
    id: 'espresso', label: 'Espresso',
    dark: ['#15110e', '#15110e', '#0f0c0a', '#211b17', '#231d18', '#231d18', '#2c251f', '#1b1612', '#1e1915', '#1d1814', '#383029'],
    light: ['#f6f0e8', '#eee5d9', '#eee5d9', '#fffcf7', '#f1e9de', '#f1e9de', '#e9dfd1', '#f8f3ec', '#fffcf7', '#f2ebe1', '#ddd1c1'],
  },
];

export function canvasOf(stored: string | null): Canvas {
  return CANVASES.find((c) => c.id === stored) ?? CANVASES[0]!;
}

// The overrides a canvas sets in a theme: none for Charcoal.
export function canvasProperties(stored: string | null, theme: 'light' | 'dark'): Record<string, string> {
  const canvas = canvasOf(stored);
  if (canvas.id === 'charcoal') return {};
  const values = canvas[theme];
  return Object.fromEntries(CANVAS_PROPERTIES.map((p, i) => [p, values[i]!]));
}
