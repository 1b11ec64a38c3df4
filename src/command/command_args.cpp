/*
 * Turns the JSON body of a call into one ArgValue per declared argument and words the ways this
 * can fail. read_command_args walks the specs in order: find_member looks the key up, absent and
 * null keys are settled on the spot, and the rest goes to read_value, which picks a reader by
 * decoder or kind. The first failure ends the walk. Values line up with their specs by index,
 * which CommandCall relies on to find one by key.
 */
#include "src/command/command_args.hpp"

#include <fmt/format.h>

namespace novra::app {

namespace json = core::json;

// The key comes first here and in state_not_managed_text, while the two reason builders take the
// command first. All are string views, so a swapped pair compiles and shows only in the text.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must register the state with the application's "
      "managed state before using this command",
      key, command);
}

namespace {

struct Found {
  std::optional<json::ValueRef> value;
  bool duplicate = false;
};

// Repetition is asked about only for a key that is present, so duplicate implies a value.
Found find_member(json::ValueRef payload, std::string_view key) {
  Found f;
  f.value = payload.member(key);
  f.duplicate = f.value && payload.repeats(key);
  return f;
}

json::Result<shell::Channel> read_channel(json::ValueRef v, const shell::IpcRequest& request) {
  static constexpr std::string_view kFields[] = {shell::kChannelMember};
  // Tested ahead of the record reader so that a number or a text is reported against "a channel".
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a channel"));
  auto r = TRY(json::Record::open(v, "Channel", kFields));
  std::uint64_t id = TRY(r.required<std::uint64_t>(shell::kChannelMember));
  return request.channel(id);
}

// Texts and free values are moved out of the request's document, which is
// dropped once the arguments are read: a large one is then held once.
json::Result<ArgValue> read_value(const ArgSpec& desc, json::Document& doc, json::ValueRef v,
                                  const shell::IpcRequest& request) {
  // A decoder takes precedence over the kind, and its result is held as std::any even when it is a
  // string or a number. CommandCall::find then reaches it through any_cast, so the body must ask
  // for exactly the type the decoder made.
  if (desc.decode) return ArgValue(std::in_place_type<std::any>, TRY(desc.decode(v)));
  switch (desc.kind) {
    case ArgKind::text: return ArgValue(std::in_place_type<std::string>, TRY(json::take_string(doc, v)));
    case ArgKind::boolean: return ArgValue(std::in_place_type<bool>, TRY(json::Reader<bool>::read(v)));
    case ArgKind::number: return ArgValue(std::in_place_type<std::uint64_t>, TRY(json::Reader<std::uint64_t>::read(v)));
    case ArgKind::list: return ArgValue(std::in_place_type<std::vector<std::string>>, TRY(json::Reader<std::vector<std::string>>::read(v)));
    case ArgKind::bytes: return ArgValue(std::in_place_type<std::vector<std::uint8_t>>, TRY(json::Reader<std::vector<std::uint8_t>>::read(v)));
    case ArgKind::object:
      if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
      return ArgValue(std::in_place_type<nlohmann::json>, TRY(json::take_free_value(doc, v)));
    case ArgKind::json: return ArgValue(std::in_place_type<nlohmann::json>, TRY(json::take_free_value(doc, v)));
    case ArgKind::channel: return ArgValue(std::in_place_type<shell::Channel>, TRY(read_channel(v, request)));
  }
  return std::unexpected(json::Error{"unknown argument kind"});
}

// `null` where a value is required is a value of the wrong kind.
std::string null_reason(const ArgSpec& desc) {
  std::string_view expected = "any valid JSON value";
  switch (desc.kind) {
    case ArgKind::text: expected = "a string"; break;
    case ArgKind::boolean: expected = "a boolean"; break;
    case ArgKind::number: expected = "u64"; break;
    case ArgKind::list:
    case ArgKind::bytes: expected = "a sequence"; break;
    case ArgKind::object: expected = "a map"; break;
    case ArgKind::channel: expected = "a channel"; break;
    case ArgKind::json: break;
  }
  return fmt::format("invalid type: null, expected {}", expected);
}

}  // namespace

std::expected<std::vector<ArgValue>, core::TextError> read_command_args(std::string_view command,
                                                                    std::span<const ArgSpec> args,
                                                                    const shell::IpcRequest& request) {
  std::vector<ArgValue> values;
  // Leaves before the body is looked at, so a command without declared arguments accepts whatever
  // payload comes. Past this point args[0] exists for the errors that belong to no particular key.
  if (args.empty()) return values;
  values.reserve(args.size());
  // Must come before the std::get below, which throws when the body holds another alternative.
  if (request.is_raw()) return std::unexpected(core::TextError{invalid_args_text(args[0].key, command, bytes_payload_reason(command, args[0].key))});

  // The request outlives its document, which reads the text where it is.
  auto doc = json::parse_view(std::get<shell::JsonBody>(request.body).text);
  if (!doc) return std::unexpected(core::TextError{invalid_args_text(args[0].key, command, doc.error().message)});
  json::ValueRef payload = doc->root();
  for (const ArgSpec& desc : args) {
    Found found = find_member(payload, desc.key);
    // {"id":1,"id":2} fails here even when id is optional; neither value is picked.
    if (found.duplicate)
      return std::unexpected(core::TextError{invalid_args_text(desc.key, command, fmt::format("duplicate field `{}`", desc.key))});
    // Comes before the optional test: with both flags set, null is kept as a JSON null and only an
    // absent key becomes monostate.
    if (found.value && found.value->is_null() && desc.null_is_value) {
      values.emplace_back(nlohmann::json(nullptr));
      continue;
    }
    if (!found.value || found.value->is_null()) {
      if (desc.optional) {
        // The empty slot keeps later values at the index of their spec.
        values.emplace_back(std::monostate{});
        continue;
      }
      if (!found.value) return std::unexpected(core::TextError{invalid_args_text(desc.key, command, missing_key_reason(command, desc.key))});
      // A required number `count` sent as null gives the reason "invalid type: null, expected
      // u64".
      return std::unexpected(core::TextError{invalid_args_text(desc.key, command, null_reason(desc))});
    }
    auto value = read_value(desc, *doc, *found.value, request);
    if (!value) return std::unexpected(core::TextError{invalid_args_text(desc.key, command, value.error().message)});
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace novra::app
