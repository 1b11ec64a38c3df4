// Where pages reach the chip scheme: Windows' web view takes custom schemes
// only as http hosts.
const defaultPluginBase = (): string => {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/windows/i.test(ua)) return 'http://novra-plugin.localhost';
  return 'novra-plugin://localhost';
};
export const PLUGIN_SCHEME_BASE = defaultPluginBase();
