#pragma once
// What either shell hands the command side: one call from a page, the way to
// answer it, and the sink through which the command side talks back to pages.
// Free of GTK and of any transport; both shells build these.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace novra::shell {

// Where the calling page was loaded from. Decided by the shell from the web
// view that made the call (or the headless endpoint), never from the body.
enum class OriginKind {
  App,     // the application scheme: the app's own pages (main window, overlay)
  Chip,    // "novra-plugin://<id>": a chip page; `chip_id` holds <id>
  Remote,  // anything else (http(s), file, about:blank, ...)
};

struct Caller {
  std::string window_label;  // label of the window that holds the calling web view
  std::string origin;        // the page's origin, e.g. "novra://localhost", "novra-plugin://gallery"
  OriginKind kind = OriginKind::Remote;
  std::string chip_id;       // non-empty only when kind == Chip
  // The chip whose frame made the call, as the page that hosts the frame
  // stamped it (see access::kChipFrameHeader); empty for the page's own calls.
  std::string frame_chip;
};

// The request's headers as the page sent them; names are lower-cased by the
// shell so lookups are case-insensitive.
struct Header {
  std::string name;
  std::string value;
};

struct JsonBody {
  std::string text;  // the JSON text as sent (the headless endpoint reads an empty body as "{}")
};
struct RawBody {
  std::vector<std::uint8_t> bytes;
};
using IpcBody = std::variant<JsonBody, RawBody>;

// One answer. Errors are JSON text too: an ApiError object or, for the
// table's own failures, a JSON string.
struct JsonAnswer {
  std::string text;
};
struct BytesAnswer {
  std::vector<std::uint8_t> bytes;
};
struct ErrorAnswer {
  std::string json_text;
};
using IpcAnswer = std::variant<JsonAnswer, BytesAnswer, ErrorAnswer>;

// One-shot answer path. Copies share one slot: the first answer from any copy
// on any thread is delivered, every later one is dropped (and reported false).
class Responder {
 public:
  using Deliver = std::function<void(IpcAnswer)>;

  Responder() = default;
  explicit Responder(Deliver deliver);

  bool ok_json(std::string json_text) { return answer(JsonAnswer{std::move(json_text)}); }
  bool ok_bytes(std::vector<std::uint8_t> bytes) { return answer(BytesAnswer{std::move(bytes)}); }
  bool error(std::string json_text) { return answer(ErrorAnswer{std::move(json_text)}); }
  // An error whose text is a plain message, sent as a JSON string.
  bool error_message(std::string_view message);

  bool answer(IpcAnswer answer);
  bool answered() const;
  bool valid() const { return static_cast<bool>(slot_); }

 private:
  struct Slot {
    std::atomic<bool> used{false};
    Deliver deliver;
  };
  std::shared_ptr<Slot> slot_;
};

// Channel messages of one call travel back to the calling page only. A page
// makes a channel argument as {"__novraChannel": <id>} inside the JSON body;
// the command side reads the id and sends messages (JSON text) on it.
inline constexpr std::string_view kChannelMember = "__novraChannel";

class ChannelPort {
 public:
  virtual ~ChannelPort() = default;
  // Any thread. Messages to a page that is gone are dropped.
  virtual void send(std::uint64_t channel_id, std::string json_text) = 0;
};

class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelPort> port, std::uint64_t id) : port_(std::move(port)), id_(id) {}
  void send(std::string json_text) const {
    if (port_) port_->send(id_, std::move(json_text));
  }
  std::uint64_t id() const { return id_; }
  bool valid() const { return static_cast<bool>(port_); }

 private:
  std::shared_ptr<ChannelPort> port_;
  std::uint64_t id_ = 0;
};

struct IpcRequest {
  std::string command;  // compared byte for byte by the table
  IpcBody body;
  std::vector<Header> headers;
  Caller caller;
  std::shared_ptr<ChannelPort> channels;  // routes to the calling page
  Responder responder;

  bool is_raw() const { return std::holds_alternative<RawBody>(body); }
  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  Channel channel(std::uint64_t id) const { return Channel(channels, id); }
};

// How the command side reaches pages and the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. Delivered to every page of the application (and in-process listeners).
  virtual void emit(std::string_view event_name, std::string json_payload) = 0;
  // Any thread. Delivered only to the pages of these windows.
  virtual void emit_to(std::span<const std::string> window_labels, std::string_view event_name,
                       std::string json_payload) = 0;
  // Any thread. Runs `work` on the main thread, after the current call
  // returns. Once the main loop has ended, work that waits and work posted
  // later are dropped unrun, so a promise it holds breaks at once.
  virtual void post_to_main(std::function<void()> work) = 0;
};

// The command side's entry point: takes the call, answers it through its
// responder. Returns false when the name is not one it knows; the shell then
// answers "Command <name> not found" itself.
using IpcHandler = std::function<bool(IpcRequest&)>;

// The most a command's request body may hold, asked for by the command's
// name before the body is read, and the failure answered (as an error's
// JSON) for a body past it.
struct BodyLimit {
  std::uint64_t bytes = 0;
  std::string refusal;
};
using BodyLimits = std::function<BodyLimit(std::string_view command)>;

// The failure text the shell answers for names the handler does not know.
std::string unknown_command_error(std::string_view command);

// What the window's command scheme makes of a request before any command
// sees it. Loads and navigations are GETs, so only a POST is a call; its
// arguments are JSON or bytes, never nothing. A request that names the
// page's own origin, or none, passes for the page only when the page's top
// frame made it: with the Origin every POST carries and the key only that
// frame's bridge holds. A request from another origin (a chip's frame) goes
// on as that origin's, and the command side decides it.
struct SchemeCallRefusal {
  int status = 0;
  std::string text;
};
std::optional<SchemeCallRefusal> scheme_call_refusal(std::string_view method, const std::vector<Header>& headers,
                                                     std::size_t body_size, bool names_page_origin,
                                                     std::string_view page_key);

}  // namespace novra::shell
