// The service worker of the browser edition: push alerts that deep-link into
// the app. It caches nothing (no fetch handler). The desktop program serves
// this file but never registers it.
/* global self, URL */
const PRODUCT = 'Novra';

function displayName() {
  try {
    const name = new URL(self.location.href).searchParams.get('name');
    return name ? name : PRODUCT;
  } catch {
    return PRODUCT;
  }
}

const nonEmptyText = (v) => typeof v === 'string' && v !== '';

function payloadOf(event) {
  try {
    const data = event.data ? event.data.json() : null;
    return data && typeof data === 'object' && !Array.isArray(data) ? data : {};
  } catch {
    return {};
  }
}

function deepLink(target) {
  return target === undefined || target === null ? '/' : `/#open=${encodeURIComponent(JSON.stringify(target))}`;
}

self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('push', (event) => {
  const p = payloadOf(event);
  const options = {
    body: nonEmptyText(p.title) ? p.title : 'You have something new',
    icon: '/icons/icon-192.png',
    badge: '/icons/badge-96.png',
    data: { target: p.target ?? null },
  };
  if (p.id !== undefined && p.id !== null && p.id !== '') options.tag = `novra-${p.id}`;
  event.waitUntil(self.registration.showNotification(nonEmptyText(p.chip) ? p.chip : displayName(), options));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const target = event.notification.data ? event.notification.data.target : null;
  event.waitUntil((async () => {
    const origin = new URL(self.location.href).origin;
    const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
    const own = windows.find((w) => {
      try {
        return new URL(w.url).origin === origin;
      } catch {
        return false;
      }
    });
    if (own) {
      await own.focus();
      if (target !== null && target !== undefined) own.postMessage({ type: 'novra-open-target', target });
      return;
    }
    await self.clients.openWindow(deepLink(target));
  })());
});
