// The settings catalogue: the groups and their items, and which of them a
// page may show in its environment.
export type GroupId = 'appearance' | 'notifications' | 'general' | 'privacy' | 'aiassistants' | 'connections' | 'studioadmin' | 'about';

export interface SettingsGroup {
  id: GroupId;
  label: string;
  summary: string;
  subtitle: string;
  icon: string;
}

export const GROUPS: readonly SettingsGroup[] = [
  { id: 'appearance', label: 'Appearance', summary: 'Theme, colour, background, font and size', subtitle: 'Make the app look the way you like.', icon: 'palette' },
  { id: 'notifications', label: 'Notifications', summary: 'Which chips can reach your bell', subtitle: 'Choose which chips can reach the bell.', icon: 'notifications' },
  { id: 'general', label: 'General', summary: 'Opening chips, starting up, the welcome tour', subtitle: 'How the app opens and behaves.', icon: 'tune' },
  { id: 'privacy', label: 'Privacy & data', summary: 'Your data, usage data and Trash', subtitle: 'Where your data lives, what is shared, and what you deleted.', icon: 'shield' },
  { id: 'aiassistants', label: 'AI assistants', summary: 'Connect ChatGPT or Claude to your account', subtitle: 'Use ChatGPT or Claude with your account. It works as you, with your own access.', icon: 'smart_toy' },
  { id: 'connections', label: 'Connections', summary: 'Tools, AI agents, VPN and local chips', subtitle: 'Connect the desktop app to tools and networks on this computer.', icon: 'cable' },
  { id: 'studioadmin', label: 'Studio Admin', summary: 'Server Update for the team server', subtitle: "Keep your company's team server up to date.", icon: 'admin_panel_settings' },
  { id: 'about', label: 'About', summary: 'Version, updates and this computer', subtitle: 'Which version you have, and the machine it runs on.', icon: 'info' },
];

export type Place = 'all' | 'desktop' | 'web';
export type Need = 'popout' | 'sideload';

export interface SettingsItem {
  id: string;
  group: GroupId;
  place: Place;
  need?: Need;
  title: string;
  description: string;
  keywords: readonly string[];
}

const item = (id: string, group: GroupId, place: Place, title: string, description: string, keywords: string[], need?: Need): SettingsItem =>
  (need ? { id, group, place, need, title, description, keywords } : { id, group, place, title, description, keywords });

export const ITEMS: readonly SettingsItem[] = [
  item('theme', 'appearance', 'all', 'Theme', 'Light, dark, or follow your device',
    ['dark mode', 'light mode', 'night mode', 'follow system', 'system', 'colour scheme', 'color scheme', 'dark', 'light', 'black', 'white']),
  item('accent', 'appearance', 'all', 'Accent colour', 'The colour of buttons and highlights',
    ['color', 'colour', 'highlight', 'brand', 'tint', 'orange', 'blue', 'green', 'purple']),
  item('background', 'appearance', 'all', 'Background', 'The tint behind your workspace',
    ['canvas', 'tint', 'charcoal', 'graphite', 'midnight', 'espresso', 'backdrop']),
  item('photo', 'appearance', 'all', 'Background photo', 'A picture behind your workspace',
    ['picture', 'image', 'wallpaper', 'photo', 'lamp']),
  item('glass', 'appearance', 'all', 'Liquid Glass', 'See-through panels',
    ['transparency', 'transparent', 'see-through', 'blur', 'frosted', 'glass', 'effects']),
  item('font', 'appearance', 'all', 'Font', 'The typeface used across the app',
    ['typeface', 'text', 'letters', 'type', 'segoe', 'mono']),
  item('scale', 'appearance', 'desktop', 'Display scale', 'Make everything bigger or smaller',
    ['zoom', 'size', 'text size', 'font size', 'bigger', 'smaller', 'larger', 'magnify', 'scale']),
  item('resetlook', 'appearance', 'all', 'Restore default appearance', 'Put the look back the way it came',
    ['reset', 'default', 'defaults', 'undo']),
  item('chipnotifications', 'notifications', 'all', 'Chip notifications', "Mute a chip's bell and badge",
    ['notification', 'mute', 'bell', 'badge', 'alerts', 'alert', 'quiet', 'silence', 'notify', 'do not disturb']),
  item('chipopen', 'general', 'desktop', 'Open chips', 'In the app or in a new window',
    ['window', 'windows', 'pop out', 'new window', 'tabs', 'open'], 'popout'),
  item('launch', 'general', 'desktop', 'Launch at login', 'Open the app when you sign in to this computer',
    ['startup', 'start up', 'boot', 'autostart', 'login', 'open at login', 'start automatically']),
  item('tour', 'general', 'all', 'Welcome tour', 'Go through the first-time setup again',
    ['onboarding', 'setup', 'tutorial', 'intro', 'introduction', 'walkthrough', 'getting started', 're-run']),
  item('yourdata', 'privacy', 'all', 'Your data', "Where your company's records are kept",
    ['privacy', 'cloud', 'stored', 'storage', 'security', 'secure', 'where']),
  item('usage', 'privacy', 'all', 'Usage data', "The usage counts your company's admins see",
    ['telemetry', 'tracking', 'analytics', 'statistics', 'what admins see', 'counts', 'monitoring']),
  item('trash', 'privacy', 'all', 'Trash', 'Restore things you deleted in the last 30 days',
    ['deleted', 'delete', 'restore', 'recover', 'undelete', 'bin', 'recycle', 'rubbish', 'garbage']),
  item('datafolder', 'privacy', 'desktop', 'Data folder', 'Show where the app keeps files on this computer',
    ['files', 'folder', 'location', 'reveal', 'finder', 'explorer', 'cache']),
  item('remove', 'privacy', 'desktop', 'Remove from this device', 'Erase everything the app stored on this computer',
    ['uninstall', 'wipe', 'erase', 'delete local data', 'remove novra', 'clean up', 'reset device']),
  item('connectai', 'aiassistants', 'all', 'Connect your AI assistant', 'The address and steps for ChatGPT or Claude',
    ['chatgpt', 'claude', 'assistant', 'ai', 'connector', 'mcp', 'connect', 'copilot', 'openai', 'anthropic']),
  item('aiapps', 'aiassistants', 'all', 'Connected assistants', 'Assistants that work as you, and how to disconnect them',
    ['chatgpt', 'claude', 'assistant', 'ai', 'disconnect', 'connected apps', 'oauth', 'access']),
  item('integrations', 'connections', 'desktop', 'Tool integrations', 'Pair Unreal, Painter and Maya with your account',
    ['unreal', 'painter', 'substance', 'maya', 'pair', 'pairing', 'plugin', 'dcc', 'link', 'bridge']),
  item('agentaccess', 'connections', 'desktop', 'Agent Access', 'Let an AI agent on this computer work in the app as you',
    ['mcp', 'ai agent', 'agent', 'claude code', 'automation', 'automate']),
  item('studiovpn', 'connections', 'desktop', 'Company VPN', 'Reach your company server from anywhere',
    ['vpn', 'wireguard', 'remote', 'network', 'tunnel', 'server']),
  item('localchips', 'connections', 'desktop', 'Local chips', 'Install a chip from a file on this computer only',
    ['sideload', 'install chip', 'chip file', '.chip', 'plugin', 'add chip'], 'sideload'),
  item('serverupdate', 'studioadmin', 'desktop', 'Server Update', 'Install, update or switch back the team server over SSH',
    ['server update', 'deploy', 'install server', 'upgrade server', 'rollback', 'switch back', 'ssh', 'docker', 'team server', 'admin']),
  item('updates', 'about', 'all', 'App version & updates', 'Which version you have, and new ones',
    ['version', 'update', 'updates', 'upgrade', 'release', 'check for updates', 'latest', 'new version', 'about']),
  item('device', 'about', 'desktop', 'This computer', 'Hardware details for reporting a problem',
    ['hardware', 'specs', 'cpu', 'processor', 'gpu', 'graphics', 'memory', 'ram', 'info', 'device', 'machine', 'system information']),
  item('desktopapp', 'about', 'web', 'Desktop app', 'Download the app for Mac or Windows',
    ['download', 'install', 'mac', 'windows', 'desktop', 'app']),
];

export interface SettingsEnvironment {
  web: boolean;
  popout: boolean;
  sideload: boolean;
}

export function mayShow(it: SettingsItem, env: SettingsEnvironment): boolean {
  if (it.place === 'desktop' && env.web) return false;
  if (it.place === 'web' && !env.web) return false;
  if (it.need === 'popout' && !env.popout) return false;
  if (it.need === 'sideload' && !env.sideload) return false;
  return true;
}

export function shownItems(env: SettingsEnvironment, group?: GroupId): SettingsItem[] {
  return ITEMS.filter((it) => mayShow(it, env) && (group === undefined || it.group === group));
}

export function shownGroups(env: SettingsEnvironment): SettingsGroup[] {
  return GROUPS.filter((g) => shownItems(env, g.id).length > 0);
}

export const groupOf = (id: GroupId): SettingsGroup => GROUPS.find((g) => g.id === id)!;
export const itemOf = (id: string): SettingsItem | undefined => ITEMS.find((i) => i.id === id);

export interface SectionTarget {
  group: GroupId;
  item: string | null;
}

const ALIASES: Record<string, string> = { info: 'device' };

// A section named from outside ("settings/studiovpn", "info", "about"): the
// text after the last "/" names an item, else a group. A desktop-only item
// in the web build leads to the desktop app's download card.
export function resolveSection(name: string | null, env: SettingsEnvironment): SectionTarget {
  const first = shownGroups(env)[0]?.id ?? 'appearance';
  if (!name) return { group: first, item: null };
  const last = name.slice(name.lastIndexOf('/') + 1).trim().toLowerCase();
  const id = ALIASES[last] ?? last;
  const it = itemOf(id);
  if (it && mayShow(it, env)) return { group: it.group, item: it.id };
  if (it && env.web && it.place === 'desktop') return { group: 'about', item: 'desktopapp' };
  const group = GROUPS.find((g) => g.id === id);
  if (group && shownItems(env, group.id).length > 0) return { group: group.id, item: null };
  return { group: first, item: null };
}
