// Local-storage keys of the interface (every key begins with "novra.").
export const KEYS = {
  serverUrl: 'novra.server.url',
  serverToken: 'novra.server.token',
  serverUser: 'novra.server.user',
  serverRole: 'novra.server.role',
  serverLastAuth: 'novra.server.lastAuth',
  serverKeep: 'novra.server.keep',
  serverIdleMins: 'novra.server.idleMins',
  serverMustChangePw: 'novra.server.mustChangePw',
  serverRoles: 'novra.server.roles',
  cloudOrgPrefix: 'novra.cloud.org.',
  cloudMoveFromStudio: 'novra.cloud.moveFromStudio',
  previewAllChips: 'novra.preview.allChips',
  chipsOpenIn: 'novra.chips.openIn',
  sidebarPins: 'novra.sidebar.pins',
  sidebarPinsReset: 'novra.sidebar.pinsReset',
  onboardedPrefix: 'novra.onboarded.',
  appUpdateLastChecked: 'novra.appUpdate.lastChecked',
  theme: 'novra.metro.theme',
  metroPrefix: 'novra.metro.',
} as const;

export const DEFAULT_SIDEBAR_PINS = ['hr', 'flow', 'flow#docs', 'flow#dashboards'];
export const SIDEBAR_PINS_MARKER = '2026-11-08';
export const DEFAULT_IDLE_MINUTES = 720;
