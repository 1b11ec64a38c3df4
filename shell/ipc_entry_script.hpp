#pragma once
// The IPC entry point the shell installs in every page before its own
// scripts run: window.__NOVRA_IPC__ with invoke, listen, channels and the
// scheme-URL helper. The web interface's bundle wraps it.
#include <cstdint>
#include <string>
#include <string_view>

namespace novra::shell {

struct EntryTransport {
  // Prefix the command name is appended to: "ipc://localhost/" or "/ipc/".
  std::string ipc_base;
  // WebSocket path of the event stream; empty when the shell delivers events
  // by running script in the page.
  std::string events_path;
  // How pages address other schemes: "scheme" gives "<s>://localhost/<p>",
  // "path" gives "/scheme/<s>/<p>" on the page's own origin.
  std::string scheme_style;
  // Whether the shell can open windows of its own (the headless one cannot);
  // pages offer pop-out windows and window zoom only when it can.
  bool windows = true;
  // A secret the shell gives only its pages' top frames; sent with every
  // call, it shows the call came from the page itself, not from a frame in
  // it. Empty: none.
  std::string page_key{};
};

// The header that carries the page key.
inline constexpr std::string_view kPageKeyHeader = "x-novra-page-key";

std::string ipc_entry_script(const EntryTransport& transport);

// Script that hands one event to a page's listeners, payload given as JSON text.
std::string event_dispatch_script(std::string_view event_name, std::string_view json_payload);
// Script that hands one message to a page's channel.
std::string channel_message_script(std::uint64_t channel_id, std::string_view json_payload);

}  // namespace novra::shell
