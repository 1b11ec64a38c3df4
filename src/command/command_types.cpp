#include "src/command/command_types.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/app/caller_rule.hpp"

namespace novra::app {
namespace {

// The argument's kind as the generated table names it: a list or object
// read by a decoder of its own holds records, not texts.
std::string_view kind_key(const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::text: return "text";
    case ArgKind::boolean: return "bool";
    case ArgKind::number: return "number";
    case ArgKind::list: return arg.decode ? "records" : "texts";
    case ArgKind::bytes: return "bytes";
    case ArgKind::object: return "object";
    case ArgKind::json: return "json";
    case ArgKind::channel: return "channel";
  }
  return "json";
}

std::string_view answers_key(Answers answers) {
  switch (answers) {
    case Answers::value: return "value";
    case Answers::raw_bytes: return "bytes";
    case Answers::restart_on_success: return "restartOnSuccess";
    case Answers::restart: return "restart";
  }
  return "value";
}

// The TypeScript type of one argument's value.
std::string_view value_type(const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::text: return "string";
    case ArgKind::boolean: return "boolean";
    case ArgKind::number: return "number";
    case ArgKind::list: return arg.decode ? "readonly JsonRecord[]" : "readonly string[]";
    case ArgKind::bytes: return "readonly number[]";
    case ArgKind::object: return "JsonRecord";
    case ArgKind::json: return "unknown";
    case ArgKind::channel: return "ChannelArg";
  }
  return "unknown";
}

// What a successful call resolves to, as far as the table states it.
std::string_view answer_type(const CommandDef& def) {
  switch (def.answers) {
    case Answers::value: return "unknown";
    case Answers::raw_bytes: return "ArrayBuffer";
    case Answers::restart_on_success: return "unknown";
    case Answers::restart: return "never";
  }
  return "unknown";
}

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

std::string args_type(const CommandDef& def) {
  if (def.raw_body) return "Uint8Array";
  if (def.args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (const ArgSpec& arg : def.args) {
    if (arg.optional) out += fmt::format("{}?: {} | null; ", arg.key, value_type(arg));
    else if (arg.null_is_value && arg.kind != ArgKind::json) out += fmt::format("{}: {} | null; ", arg.key, value_type(arg));
    else out += fmt::format("{}: {}; ", arg.key, value_type(arg));
  }
  out += "}";
  return out;
}

std::string row(const CommandDef& def) {
  std::string args;
  for (const ArgSpec& arg : def.args) {
    if (!args.empty()) args += ", ";
    args += fmt::format("{{ key: {}, kind: {}, optional: {}, nullIsValue: {} }}", quoted(arg.key), quoted(kind_key(arg)),
                        arg.optional, arg.null_is_value);
  }
  std::string headers;
  for (std::string_view h : def.headers) {
    if (!headers.empty()) headers += ", ";
    headers += quoted(h);
  }
  return fmt::format("  {}: {{ args: [{}], rawBody: {}, headers: [{}], answers: {} }},\n", def.name, args, def.raw_body,
                     headers, quoted(answers_key(def.answers)));
}

}  // namespace

std::string command_types_module(const CommandTable& table) {
  std::vector<const CommandDef*> defs = table.commands();
  std::sort(defs.begin(), defs.end(), [](const CommandDef* a, const CommandDef* b) { return a->name < b->name; });

  std::string out =
      "// The program's command table, written by `novra --command-types` from the\n"
      "// same registrations the program runs; do not edit. After a change to a\n"
      "// command's definition: build/app/novra --command-types > ui/src/engine/commands.gen.ts\n\n"
      "export type JsonRecord = Record<string, unknown>;\n"
      "// A per-call channel as it is sent: {\"__novraChannel\": <id>}.\n"
      "export interface ChannelArg {\n  toJSON(): { __novraChannel: number };\n}\n\n"
      "export type ArgKindKey = 'text' | 'bool' | 'number' | 'texts' | 'records' | 'bytes' | 'object' | 'json' | 'channel';\n"
      "export type AnswersKey = 'value' | 'bytes' | 'restartOnSuccess' | 'restart';\n"
      "export interface ArgRow {\n  readonly key: string;\n  readonly kind: ArgKindKey;\n  readonly optional: boolean;\n"
      "  readonly nullIsValue: boolean;\n}\n"
      "export interface CommandRow {\n  readonly args: readonly ArgRow[];\n  readonly rawBody: boolean;\n"
      "  readonly headers: readonly string[];\n  readonly answers: AnswersKey;\n}\n\n";

  out += "// Each command's arguments: raw-body commands take the bytes themselves.\n";
  out += "export interface CommandArgs {\n";
  for (const CommandDef* def : defs) out += fmt::format("  {}: {};\n", def->name, args_type(*def));
  out += "}\n\n";

  out += "// What each command answers: JSON the table does not describe further, the\n"
         "// bytes of a raw answer, or nothing for a restart.\n";
  out += "export interface CommandAnswers {\n";
  for (const CommandDef* def : defs) out += fmt::format("  {}: {};\n", def->name, answer_type(*def));
  out += "}\n\n";

  out += "export type CommandName = keyof CommandArgs;\n\n";
  out += "export const COMMAND_TABLE: { readonly [N in CommandName]: CommandRow } = {\n";
  for (const CommandDef* def : defs) out += row(*def);
  out += "};\n\n";

  // The host end of a chip frame forwards only these; the program decides
  // each again by the same rule.
  out += "// The commands chip pages and chip frames may call, for their own chip only.\n";
  out += "export const CHIP_COMMANDS: readonly CommandName[] = [\n";
  for (const CommandDef* def : defs)
    if (chip_may_call(def->name)) out += fmt::format("  {},\n", quoted(def->name));
  out += "];\n";
  return out;
}

}  // namespace novra::app
