/*
 * Runs one MCP method per call, each time in a fresh session: initialize, the initialized
 * notification, then the method. mcp_session_open() takes two ids and picks the transport;
 * stdio_session() talks to a spawned server line by line through StdioPeer, while http_session()
 * posts each message with http_exchange() and carries the session id along. On both ways
 * mcp_reply_result() splits a reply into result or error. No state but the id counter passes from
 * one call to the next.
 */
#include "novra-webint/mcp_client.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-core/build_info.hpp"
#include "novra-core/header_text.hpp"
#include "novra-core/text.hpp"
#include "platform/sigpipe_guard.hpp"
#include "platform/spawn_process.hpp"
#include "novra-net/http_status.hpp"

namespace novra::webint {

using novra::net::HttpRequest;
namespace {

// Shared by all sessions in the process. Relaxed order is enough, since callers need distinct
// numbers and nothing else is published through the counter.
std::atomic<std::uint64_t> g_next_id{1};

std::uint64_t take_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

nlohmann::json request(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}
// It has no id, which in JSON-RPC marks a notification: stdio_session() therefore reads no reply
// after sending it.
const nlohmann::json kInitialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

nlohmann::json initialize_params() {
  return {{"protocolVersion", "2024-11-05"},
          {"capabilities", nlohmann::json::object()},
          {"clientInfo", {{"name", "novra"}, {"version", core::app_version()}}}};
}


// dump() throws when a string in the message is not UTF-8, for example a tool argument holding a
// lone 0xFF byte; here that becomes an ordinary error before the message is sent.
std::expected<std::string, core::ApiError> encode(const nlohmann::json& message) {
  try {
    return message.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(core::api_error_internal(fmt::format("encode rpc: {}", e.what())));
  }
}

// The server process of one stdio session; ended however the session ends.
class StdioPeer {
 public:
  StdioPeer(platform::SpawnedChild child) : child_(std::move(child)) {}
  // The negative pid addresses the process group, so helpers the server started within it end too;
  // this relies on the child leading a group of its own. waitpid() then collects the child so that
  // no zombie is left, starting over when a signal interrupts it.
  ~StdioPeer() {
    ::kill(-child_.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  std::expected<void, core::ApiError> send(const nlohmann::json& message) {
    auto text = TRY(encode(message));
    text += '\n';
    platform::SigpipeGuard quiet_pipe;  // a server that exited must not end this process
    std::string_view left = text;
    while (!left.empty()) {
      ssize_t put = ::write(child_.stdin_fd.get(), left.data(), left.size());
      if (put < 0 && errno == EINTR) continue;
      // A server that already exited closed its end: the same as the stream ending on the read side.
      if (put < 0 && errno == EPIPE) return std::unexpected(core::api_error_io("MCP server closed the stream"));
      if (put <= 0) return std::unexpected(core::api_error_io("mcp stdin write: " + errno_text(put < 0 ? errno : EPIPE)));
      left.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }

  // Waits for the answer to `id`, passing over blank lines and text that is not JSON, such as log
  // output. Skipped lines count towards kMcpMaxLines too, so a talkative server cannot keep the
  // loop going for good.
  std::expected<nlohmann::json, core::ApiError> read_reply(std::uint64_t id, const McpOptions& options) {
    for (std::size_t n = 0; n < kMcpMaxLines; ++n) {
      auto line = TRY(read_line(options.stdio_quiet_limit));
      std::string text = mcp_trim(line);
      if (text.empty()) continue;
      auto value = nlohmann::json::parse(text, nullptr, false);
      if (value.is_discarded()) continue;
      // The type tests come first because get() throws on a string and would turn -1 into
      // 18446744073709551615, which could equal an id. With id 8, the values "8", 8.0 and -8 are
      // passed over.
      if (value.is_object() && value.contains("id") && (value["id"].is_number_unsigned() || value["id"].is_number_integer()) &&
          !value["id"].is_number_float() && value["id"].get<std::int64_t>() >= 0 && value["id"].get<std::uint64_t>() == id)
        return mcp_reply_result(value);
      if (value.is_object() && !value.contains("id") && options.on_notification) options.on_notification(value);
    }
    return std::unexpected(core::api_error_io("no matching MCP response"));
  }

 private:
  // Returns one line with its newline and keeps the bytes after it in buffer_ for the next call:
  // once "a\nb\nc" has arrived, two calls return without another read and the third waits for the
  // rest of "c".
  std::expected<std::string, core::ApiError> read_line(std::chrono::seconds quiet_limit) {
    for (;;) {
      if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        if (!core::valid_utf8(line)) return std::unexpected(core::api_error_io("mcp read: the line is not UTF-8"));
        return line;
      }
      // Reached only while no newline is buffered. As the test precedes each read of at most 8192
      // bytes, buffer_ never grows more than 8192 bytes past the cap.
      if (buffer_.size() > kMcpMaxLineBytes)
        return std::unexpected(core::api_error_io(fmt::format("mcp read: a line longer than {} bytes", kMcpMaxLineBytes)));
      pollfd p{child_.stdout_fd.get(), POLLIN, 0};
      // The limit is on silence, not on the whole reply: each round waits anew, so 30 s allows a
      // line whose pieces come 20 s apart. poll() takes an int of milliseconds, here 30000.
      int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(quiet_limit).count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0)
        return std::unexpected(core::api_error_io(fmt::format("mcp read: no reply within {} s", quiet_limit.count())));
      char chunk[8192];
      ssize_t got = ::read(child_.stdout_fd.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(core::api_error_io("mcp read: " + errno_text(errno)));
      if (got == 0) return std::unexpected(core::api_error_io("MCP server closed the stream"));
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  platform::SpawnedChild child_;
  std::string buffer_;
};

std::expected<nlohmann::json, core::ApiError> stdio_session(const McpServerConfig& config, const std::string& method,
                                                            const nlohmann::json& params, std::uint64_t init_id,
                                                            std::uint64_t op_id, const McpOptions& options) {
  if (!config.command) return std::unexpected(core::api_error_invalid_argument("stdio MCP server config is missing 'command'"));
  platform::ProcessSpec process;
  process.argv = {*config.command};
  process.argv.insert(process.argv.end(), config.args.begin(), config.args.end());
  auto child = platform::spawn_process(process, {platform::Stdio::pipe, platform::Stdio::pipe, platform::Stdio::null});
  if (!child) return std::unexpected(core::api_error_io(fmt::format("spawn MCP server '{}': {}", *config.command, child.error().text())));
  // From here on `peer` owns the process, so each early return below also ends the server.
  StdioPeer peer(std::move(*child));
  TRY(peer.send(request(init_id, "initialize", initialize_params())));
  // The answer has to arrive before the notification and the method follow; its content is not
  // used, but an error in it ends the session.
  TRY(peer.read_reply(init_id, options));
  TRY(peer.send(kInitialized));
  TRY(peer.send(request(op_id, method, params)));
  return peer.read_reply(op_id, options);
}

struct HttpOutcome {
  nlohmann::json result;
  std::optional<std::string> session;
};

std::expected<HttpOutcome, core::ApiError> http_exchange(const HttpClient& client, const std::string& url,
                                                         const std::optional<std::string>& session,
                                                         const nlohmann::json& message, const McpOptions& options) {
  auto body = TRY(encode(message));
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};
  if (session) r.headers.emplace_back("mcp-session-id", *session);
  r.body = std::move(body);
  // A redirect comes back with its own status, and the check for 200 to 299 below turns a 307 into
  // an error instead of repeating the message elsewhere.
  r.follow_redirects = false;
  bool head = false;
  // An assignment, not a comparison: it notes that the head arrived and returns true. The flag
  // then separates a body that broke off from a request that got no answer.
  r.on_response = [&](long, const HttpHeaders&) { return head = true; };
  auto reply = client.send(r);
  if (!reply && head) return std::unexpected(core::api_error_io("mcp http body: " + reply.error().message));
  if (!reply) return std::unexpected(core::api_error_io("mcp http send: " + reply.error().message));
  HttpOutcome out;
  if (auto id = reply->header("mcp-session-id"); id && core::header_value_printable(*id)) out.session = std::string(*id);
  std::string type;
  if (auto t = reply->header("content-type"); t && core::header_value_printable(*t)) type = std::string(*t);
  if (reply->status < 200 || reply->status > 299) {
    std::u32string chars = core::utf8_decode_lossy(reply->body);
    std::string head;
    for (std::size_t i = 0; i < chars.size() && i < 200; ++i) core::append_utf8(head, chars[i]);
    return std::unexpected(core::api_error_internal(fmt::format("MCP HTTP {}: {}", net::http_status_text(reply->status), head)));
  }
  std::string text = core::utf8_lossy(reply->body);
  // An empty body is a success with a null result, which is what a notification usually gets.
  if (mcp_trim(text).empty()) {
    out.result = nullptr;
    return out;
  }
  nlohmann::json parsed;
  if (type.find("text/event-stream") != std::string::npos) {
    // Every event but the last is a notification sent before the reply.
    std::vector<nlohmann::json> events;
    for (const auto& data : mcp_sse_data(text)) {
      auto value = nlohmann::json::parse(data, nullptr, false);
      if (!value.is_discarded()) events.push_back(std::move(value));
    }
    // Taken before the loop below, so a stream without a usable reply fails before a notification
    // is passed on. Of three parsed events, the first two may go to the callback and the third is
    // left out as the reply.
    auto last = TRY(mcp_sse_message(text));
    if (options.on_notification)
      for (std::size_t i = 0; i + 1 < events.size(); ++i)
        if (events[i].is_object() && !events[i].contains("id")) options.on_notification(events[i]);
    parsed = std::move(last);
  } else {
    parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(core::api_error_internal("MCP reply is not json: the body does not parse"));
  }
  auto result = TRY(mcp_reply_result(parsed));
  out.result = std::move(result);
  return out;
}

std::expected<nlohmann::json, core::ApiError> http_session(const McpServerConfig& config, const std::string& method,
                                                           const nlohmann::json& params, std::uint64_t init_id,
                                                           std::uint64_t op_id, const McpOptions& options) {
  if (!config.url) return std::unexpected(core::api_error_invalid_argument("http MCP server config is missing 'url'"));
  auto client = TRY(options.client());
  auto init = TRY(http_exchange(client, *config.url, std::nullopt, request(init_id, "initialize", initialize_params()), options));
  const std::optional<std::string> session = init.session;
  if (auto note = http_exchange(client, *config.url, session, kInitialized, options); !note) {
    // A server that refuses the notification may still serve the request.
  }
  auto op = TRY(http_exchange(client, *config.url, session, request(op_id, method, params), options));
  return std::move(op.result);
}

}  // namespace

std::expected<nlohmann::json, core::ApiError> mcp_session_open(const McpServerConfig& config, const std::string& method,
                                                               const nlohmann::json& params, const McpOptions& options) {
  if (config.transport != "http" && config.transport != "stdio")
    return std::unexpected(core::api_error_invalid_argument(fmt::format("unsupported MCP transport '{}' (stdio | http)", config.transport)));
  // Two different ids let read_reply() tell the answers apart: with 7 and 8, a line for 7 is
  // passed over while 8 is awaited.
  const std::uint64_t init_id = take_id();
  const std::uint64_t op_id = take_id();
  // A copy, since the caller's value is const. For a tools/call with op_id 8 it gains "_meta":
  // {"progressToken": 8}, replacing a `_meta` already there.
  nlohmann::json sent = params;
  // Servers that report progress do so against the request's own id.
  if (method == "tools/call") sent["_meta"] = {{"progressToken", op_id}};
  if (config.transport == "http") return http_session(config, method, sent, init_id, op_id, options);
  return stdio_session(config, method, sent, init_id, op_id, options);
}

std::expected<nlohmann::json, core::ApiError> mcp_list_tools_run(const McpServerConfig& config, const McpOptions& options) {
  auto result = TRY(mcp_session_open(config, "tools/list", nlohmann::json::object(), options));
  // Unwraps {"tools": [...]} to the list; a result of another shape is returned whole.
  if (result.is_object() && result.contains("tools")) return result["tools"];
  return result;
}

std::expected<nlohmann::json, core::ApiError> mcp_call_tool_run(const McpServerConfig& config, const std::string& tool,
                                                                const nlohmann::json& arguments, const McpOptions& options) {
  return mcp_session_open(config, "tools/call", {{"name", tool}, {"arguments", arguments}}, options);
}

}  // namespace novra::webint
