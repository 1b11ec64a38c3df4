// A chip frame's page: it waits for the host to hand over the frame's end of
// the message channel with the chip's code, gives the frame the chip's storage and
// its shell bridge over that channel, and only then loads the SDK and the
// chip, so that every module of the frame finds them in place.
import { FRAME_HELLO, FRAME_READY, type FrameSchemeAccess, type HostToFrame } from './frame_messages';
import { installMemoryStorage } from './memory_storage';
import { PortBridge } from './port_bridge';

// Until the chip's storage arrives, modules that read storage find it empty.
installMemoryStorage();

function started(event: MessageEvent): void {
  if (event.source !== window.parent || event.data !== FRAME_HELLO || !event.ports[0]) return;
  window.removeEventListener('message', started);
  const port = event.ports[0];
  const bridge = new PortBridge(port);
  let booted = false;
  // A key that comes while the chip's code is still loading is the one it starts with.
  let scheme: FrameSchemeAccess | null = null;
  port.onmessage = (e: MessageEvent<HostToFrame>) => {
    const message = e.data;
    if (message.kind === 'scheme') {
      scheme = message.scheme;
      return;
    }
    if (message.kind !== 'init') {
      bridge.receive(message);
      return;
    }
    if (booted) return;
    booted = true;
    const storage = installMemoryStorage(message.storage);
    // Changes go to the host once per turn, whatever their number.
    let queued = false;
    storage.onChange = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        bridge.post({ kind: 'storage', items: storage.entries() });
      });
    };
    // The frame's only way to the program, so src/engine finds it here.
    // eslint-disable-next-line no-restricted-properties
    if (message.engine) window.__NOVRA_IPC__ = bridge;
    void import('./frame_app').then((app) => app.runChip({ ...message, scheme: scheme ?? message.scheme }, bridge, port), (failure: unknown) => {
      bridge.post({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) });
    });
  };
}

window.addEventListener('message', started);
window.parent.postMessage(FRAME_READY, '*');
