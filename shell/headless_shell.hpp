#pragma once
// The shell without a display: the same pages and command channel on a
// loopback HTTP endpoint guarded by a random token, events on a WebSocket.
//
//   GET  /login?token=T   sets the session cookie and sends the browser to "/"
//   POST /ipc/<command>   JSON or raw body; answers 200 with the command's
//                         answer or 400 with its error
//   GET  /events          WebSocket: {"kind":"hello","page":id} first, then
//                         {"kind":"event",...} and {"kind":"channel",...}
//   GET  /scheme/<s>/...  the custom scheme <s>, sandboxed to an opaque origin
//   GET  anything else    the application scheme
//
// Every request must carry the token (Authorization: Bearer, or the session
// cookie a browser got from /login) and name this endpoint as its Host. The
// cookie counts only for what our own page sends: never for a request the
// browser marks cross-site, and for /ipc/ and /events only with our Origin or
// Sec-Fetch-Site: same-origin. A request past a size limit is answered 413,
// 431 or 414 before the connection closes.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace novra::shell {

struct HeadlessOptions {
  // Where headless.json ({"url", "token"}, 0600) is written; nothing when empty.
  std::filesystem::path discovery_dir;
  std::uint16_t port = 0;  // 0: a free port
  // For tests that drive the page: a JSON file of the answers the dialogs
  // give in turn, {"files": [["/path"], []], "messages": [true, false]}
  // (an empty list: the person cancelled), and "<file>.asked" gets one JSON
  // line per dialog shown. Empty: there are no dialogs without a display.
  std::filesystem::path scripted_dialogs;
};

class HeadlessShell;
[[nodiscard]] std::expected<std::unique_ptr<HeadlessShell>, ShellError> make_headless_shell(HeadlessOptions options);

class HeadlessShell : public Shell {
 public:
  virtual std::string url() const = 0;    // "http://127.0.0.1:<port>/"
  virtual std::string token() const = 0;
  virtual std::filesystem::path discovery_file() const = 0;
};

}  // namespace novra::shell
