/*
 * Builds the JavaScript that gives a page its IPC bridge, and the short scripts that push single
 * events and channel messages into that bridge. ipc_entry_script fills a fixed template with the
 * transport's settings, and the page then sends its calls as POST requests to the configured
 * prefix. Messages come back either over a WebSocket the page opens itself or through the two push
 * scripts. Both routes end in the same dispatch and channelMessage functions of the template, so
 * listeners can't tell them apart.
 */
#include "shell/ipc_entry_script.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace novra::shell {
namespace {

// Quotes text for use inside a generated script. The `replace` handler swaps invalid UTF-8 for the
// replacement character, where the default would throw. The text {"a":1} becomes "{\"a\":1}", a
// JavaScript string that the page's parse() turns back into an object.
std::string js_string(std::string_view text) {
  // JSON string literals are valid JavaScript string literals.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The early return keeps a second run from replacing a live bridge. With an events path, `ready`
// resolves at the first "hello" and stays resolved: after a drop the socket reconnects every 500
// ms, while calls go on without a page id until the next "hello". Without one, `ready` is resolved
// from the start. The page key has to leave `config` before the frozen bridge object is published.
// dispatch loops over a copy of the set, so a handler may unlisten itself while it runs. Channel
// numbers start at 1 and are not reused.
constexpr std::string_view kEntry = R"JS((function () {
  'use strict';
  if (window.__NOVRA_IPC__) return;
  const config = __CONFIG__;
  // Kept here only: no script of the page can read it back from the bridge.
  const pageKey = config.pageKey;
  const pageKeyHeader = config.pageKeyHeader;
  delete config.pageKey;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  let pageId = null;
  let ready = Promise.resolve();

  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return text; }
  }
  function dispatch(name, payloadText) {
    const set = listeners.get(name);
    if (!set) return;
    const payload = parse(payloadText);
    for (const handler of Array.from(set)) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    }
  }
  function channelMessage(id, payloadText) {
    const handler = channels.get(Number(id));
    if (!handler) return;
    try { handler(parse(payloadText)); } catch (e) { console.error(e); }
  }

  if (config.eventsPath) {
    ready = new Promise(function (resolve) {
      let opened = false;
      function connect() {
        const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + config.eventsPath;
        const socket = new WebSocket(url);
        socket.onmessage = function (m) {
          let msg;
          try { msg = JSON.parse(m.data); } catch (e) { return; }
          if (msg.kind === 'hello') { pageId = msg.page; if (!opened) { opened = true; resolve(); } }
          else if (msg.kind === 'event') dispatch(msg.event, JSON.stringify(msg.payload));
          else if (msg.kind === 'channel') channelMessage(msg.id, JSON.stringify(msg.payload));
        };
        socket.onclose = function () { pageId = null; setTimeout(connect, 500); };
      }
      connect();
    });
  }

  // A call waits for the event stream, so that the events it causes and the
  // channels it opens reach this page; one that asks `beforeEvents` (it
  // opens no channel and causes no event) goes at once.
  async function invoke(command, args, options) {
    if (!(options && options.beforeEvents === true)) await ready;
    const headers = {};
    const given = (options && options.headers) || {};
    for (const name of Object.keys(given)) headers[name] = String(given[name]);
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    if (pageId) headers['X-Novra-Page'] = pageId;
    if (pageKey) headers[pageKeyHeader] = pageKey;
    const response = await fetch(config.ipcBase + encodeURIComponent(command), {
      method: 'POST', body: body, headers: headers, credentials: 'same-origin', cache: 'no-store',
    });
    const type = response.headers.get('Content-Type') || '';
    if (type.indexOf('application/octet-stream') === 0) {
      const bytes = await response.arrayBuffer();
      if (response.ok) return bytes;
      throw bytes;
    }
    const value = parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  function listen(name, handler) {
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(handler);
    return function () { set.delete(handler); };
  }

  function schemeUrl(scheme, path) {
    path = String(path || '').replace(/^\/+/, '');
    if (config.schemeStyle === 'path') return location.origin + '/scheme/' + scheme + '/' + path;
    return scheme + '://localhost/' + path;
  }

  Object.defineProperty(window, '__NOVRA_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      openChannel: function (handler) { const id = nextChannel++; channels.set(id, handler); return id; },
      closeChannel: function (id) { channels.delete(Number(id)); },
      schemeUrl: schemeUrl,
      windows: config.windows,
      ready: function () { return ready; },
      __dispatch: dispatch,
      __channel: channelMessage,
    }),
    configurable: false, enumerable: false, writable: false,
  });
})();
)JS";

}  // namespace

// The keys below must match the names the template reads from `config`. An empty events_path or
// page_key arrives as an empty string, which JavaScript counts as false, so the socket is not
// opened or the key header is not sent.
std::string ipc_entry_script(const EntryTransport& transport) {
  nlohmann::json config = {
      {"ipcBase", transport.ipc_base},
      {"eventsPath", transport.events_path},
      {"schemeStyle", transport.scheme_style},
      {"windows", transport.windows},
      {"pageKey", transport.page_key},
      {"pageKeyHeader", kPageKeyHeader},
  };
  std::string script(kEntry);
  // JSON text is also a valid object literal, so it can stand where the placeholder was. The 10 is
  // the length of "__CONFIG__", and find takes its first occurrence, so renaming or repeating the
  // placeholder means changing this line too.
  script.replace(script.find("__CONFIG__"), 10, config.dump());
  return script;
}

// The payload travels as a quoted string, not as code, and the page parses it. Text that is not
// JSON therefore reaches listeners as a plain string instead of breaking the script.
std::string event_dispatch_script(std::string_view event_name, std::string_view json_payload) {
  // The && guard makes the script do nothing in a page that has no bridge.
  return fmt::format("window.__NOVRA_IPC__&&window.__NOVRA_IPC__.__dispatch({},{});", js_string(event_name),
                     js_string(json_payload));
}

// The id is written as a bare number and looked up among the page's open channels; a message for a
// closed channel is dropped there.
std::string channel_message_script(std::uint64_t channel_id, std::string_view json_payload) {
  return fmt::format("window.__NOVRA_IPC__&&window.__NOVRA_IPC__.__channel({},{});", channel_id,
                     js_string(json_payload));
}

}  // namespace novra::shell
