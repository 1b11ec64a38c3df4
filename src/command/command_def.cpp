/*
 * Gives argument kinds and run modes their readable names, and turns errors into the JSON text a
 * failed call answers with.
 */
#include "src/command/command_def.hpp"

namespace novra::app {

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "text";
    case ArgKind::boolean: return "bool";
    case ArgKind::number: return "number";
    case ArgKind::list: return "list";
    case ArgKind::bytes: return "list of byte values";
    case ArgKind::object: return "object";
    case ArgKind::json: return "JSON";
    case ArgKind::channel: return "channel";
  }
  return "?";
}

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::inline_: return "inline";
    case Runs::sync: return "sync";
    case Runs::async: return "async";
    case Runs::async_blocking: return "async, blocking pool";
  }
  return "?";
}

// The replace handler puts U+FFFD in place of bytes that are not UTF-8, where the default one
// would throw while a failure is being built.
Failure::Failure(const core::ApiError& error) : json_text(core::api_error_to_json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}

Failure Failure::message(std::string_view text) {
  // Going through a JSON value quotes and escapes the text: no "x" becomes "no \"x\"".
  return Failure::record(nlohmann::json(std::string(text)));
}

Failure Failure::record(const nlohmann::json& value) {
  Failure f;
  f.json_text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return f;
}

}  // namespace novra::app
