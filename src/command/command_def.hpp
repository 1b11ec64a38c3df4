#pragma once
// What a named command declares when it is registered: its argument keys and
// kinds in reading order, the managed state it looks up, how it runs, and its
// body. The table reads the declared arguments before the body runs, so every
// command refuses bad input with the same texts.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/try.hpp"

namespace novra::app {

class CommandCall;

enum class ArgKind : std::uint8_t {
  text,     // a JSON string
  boolean,  // a JSON boolean
  number,   // a JSON non-negative integer (u64 unless the decoder narrows it)
  list,     // a JSON array (of strings unless the decoder reads records)
  bytes,    // a JSON array of integers 0..255
  object,   // a JSON object read by the serving subsystem's decoder
  json,     // any JSON value
  channel,  // {"__novraChannel": <id>}, made by the page for this call
};

std::string_view arg_kind_name(ArgKind kind);

// Reads a present, non-null value into whatever the body wants to get back
// with CommandCall::get<T>. The reader's message becomes the failure reason.
using ArgDecoder = std::function<core::json::Result<std::any>(core::json::ValueRef)>;

template <typename F>
ArgDecoder decode_with(F reader) {
  return [reader = std::move(reader)](core::json::ValueRef v) -> core::json::Result<std::any> {
    auto r = TRY(reader(v));
    return std::any(std::move(r));
  };
}

struct ArgSpec {
  std::string_view key = {};  // camel case, as the page sends it
  ArgKind kind = ArgKind::text;
  bool optional = false;  // absent or null: none
  ArgDecoder decode = {};  // object and list of records; optional for the others
  // A JSON argument for which the page sends `null` to mean "nothing": null
  // is then the value, not a failure (an absent key still fails).
  bool null_is_value = false;
};

enum class Runs : std::uint8_t {
  inline_,         // in the table, on the delivering thread
  sync,            // on the delivering thread
  async,           // as a task on the runtime's workers
  async_blocking,  // as a task whose blocking work runs on the blocking pool
};

enum class Answers : std::uint8_t {
  value,               // JSON (null for an empty result) or a failure
  raw_bytes,           // the bytes as they are
  restart_on_success,  // restarts the app when it succeeds; answers failures
  restart,             // restarts the app; never answers
};

std::string_view runs_name(Runs runs);

// The managed-state object a command's wrapper looks up, by type.
struct StateSpec {
  std::string_view name;  // the type's name, as the failure text gives it
  std::type_index type = std::type_index(typeid(void));
};

template <typename T>
StateSpec state_of(std::string_view name) {
  return StateSpec{name, std::type_index(typeid(T))};
}

// A successful answer.
struct Reply {
  enum class Kind : std::uint8_t { json, bytes, none };
  Kind kind = Kind::json;
  std::string json = "null";
  std::vector<std::uint8_t> bytes;

  static Reply null() { return Reply{}; }
  static Reply json_text(std::string text) { return Reply{Kind::json, std::move(text), {}}; }
  static Reply raw(std::vector<std::uint8_t> b) { return Reply{Kind::bytes, {}, std::move(b)}; }
  // No answer is sent here: the process restarts, or the body has kept the
  // call's responder and answers later.
  static Reply no_answer() { return Reply{Kind::none, {}, {}}; }
};

// A failed answer: the JSON value the page receives.
struct Failure {
  std::string json_text;

  Failure(const core::ApiError& error);  // NOLINT: every ApiError is a failure
  static Failure message(std::string_view text);  // a JSON string
  static Failure record(const nlohmann::json& value);

 private:
  Failure() = default;
};

using CommandResult = std::expected<Reply, Failure>;
using CommandBody = std::function<CommandResult(CommandCall&)>;

// The result serialised as JSON; a value the writer cannot write (text that is
// not UTF-8) fails with the writer's message.
template <typename T>
[[nodiscard]] CommandResult reply_json(const T& value) {
  auto text = core::json::to_text(value, core::json::Style::Compact);
  if (!text) return std::unexpected(Failure::message(text.error().text));
  return Reply::json_text(std::move(*text));
}

// What one request may bring where a command sets no limit of its own: a
// JSON request costs several times its size once read, so a page or a chip
// cannot make the program hold gigabytes with one call.
inline constexpr std::uint64_t kJsonBodyLimit = 16ull << 20;

// A command's own limit on its request body, and its failure past it.
struct BodyCap {
  std::uint64_t bytes = kJsonBodyLimit;
  std::string_view refusal = {};  // an invalidArgument text; empty: the general one
};

struct CommandDef {
  std::string_view name = {};
  std::vector<ArgSpec> args = {};
  std::optional<StateSpec> state = {};
  Runs runs = Runs::sync;
  Answers answers = Answers::value;
  // Takes the call's raw body and headers itself; declares no JSON arguments.
  bool raw_body = false;
  std::vector<std::string_view> headers = {};  // of raw-body commands
  // Touches no state and nothing of the main thread's (an inline command
  // without state whose answer is fixed): the shell may answer it on the
  // thread the call arrives on instead of queueing it for the main thread.
  bool any_thread = false;
  // Checked by the shell before the body is read.
  BodyCap body_cap = {};
  CommandBody body = {};
};

}  // namespace novra::app
