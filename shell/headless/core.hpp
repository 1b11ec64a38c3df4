#pragma once
// What the headless shell's HTTP and WebSocket sessions share with the shell:
// the token, the registered handlers, the main-thread queue and the open
// pages, and the small text helpers of the endpoint. No Beast here: only the
// session files include it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/accept_limits.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
class ShellOperations;
}

namespace novra::shell::headless {

inline constexpr std::uint64_t kBodyLimit = 512ull << 20;
// What a request may carry before it has shown the token from our own host
// and origin: enough for any refusal to be read and answered.
inline constexpr std::uint64_t kUnauthorisedBodyLimit = 64 * 1024;
inline constexpr std::string_view kCookieName = "novra_session";
// A browser keeps a handful of connections per page; the cap keeps the
// program's descriptors for its own files whatever connects.
inline constexpr platform::AcceptLimits kAcceptLimits{.max_connections = 256};
// Between the requests of a connection that has shown the token.
inline constexpr std::chrono::minutes kIdleTimeout{5};

// 64 hex digits from the system's random source; empty when it fails.
std::string random_token();
// Compares in time independent of where the two differ.
bool same_secret(std::string_view a, std::string_view b);
// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// A payload that is not JSON travels as a JSON string so one bad sender
// cannot break the stream's framing.
std::string as_json(std::string text);
// Whether a body labelled text/html is a page: it opens with a document-type
// or html tag. The application's files of unknown kinds (models, notes) are
// labelled text/html too and must arrive unchanged.
bool is_html_document(std::span<const std::uint8_t> body);
// Puts the entry script first in <head>, or before everything without one.
std::string insert_entry_script(std::string html, const std::string& script);

class PageStream;

struct Core {
  std::string token;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string entry_script;

  std::mutex handlers_mutex;  // guards schemes, ipc, any_thread_ipc, body_limits, close_handlers, windows
  std::map<std::string, SchemeHandler> schemes;
  IpcHandler ipc;
  IpcHandler any_thread_ipc;  // called on the I/O threads
  BodyLimits body_limits;     // called on the I/O threads
  // The shell's own operations; set once before the endpoint opens, used
  // on the main thread only.
  ShellOperations* operations = nullptr;
  std::map<std::string, std::string> windows;  // label -> url
  std::map<std::string, std::function<bool()>> close_handlers;

  std::mutex main_mutex;  // guards main_queue, exiting, exit_code, main_ended
  std::condition_variable main_wake;
  std::deque<std::function<void()>> main_queue;
  bool exiting = false;
  int exit_code = 0;
  bool main_ended = false;  // the loop has returned: posted work is dropped unrun

  // HTTP connections being served, from their accept to their end.
  platform::ConnectionCount connections{kAcceptLimits.max_connections};

  std::mutex pages_mutex;  // guards pages, next_page
  std::map<std::string, std::weak_ptr<PageStream>> pages;
  std::uint64_t next_page = 1;

  void post_main(std::function<void()> work);
  // The main loop has returned: drops what waits and what comes later.
  void end_main();
  // Both defined with the page streams (page_stream.cpp).
  void send_to_page(const std::string& page, std::string message);
  void broadcast(std::string message);
};

}  // namespace novra::shell::headless
