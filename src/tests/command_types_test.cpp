// The generated command types: each kind of argument and answer as the
// interface's TypeScript reads it.
#include "src/command/command_types.hpp"

#include <gtest/gtest.h>

#include "src/command/command_call.hpp"

namespace novra::app {
namespace {

// One table is rendered to one text and the expectations search that text, so a change in spacing
// or punctuation fails here just as a wrong type does.
TEST(CommandTypes, EachKindOfArgumentAndAnswer) {
  AppHandle app;
  CommandTable table(app);
  // No command is dispatched in this test, so the body only has to exist.
  auto body = [](CommandCall&) -> CommandResult { return Reply::null(); };
  // A list that carries a decoder is typed `readonly JsonRecord[]` with kind 'records', while
  // `paths`, a list without one, becomes `readonly string[]`.
  auto records = decode_with([](core::json::ValueRef v) { return core::json::Reader<nlohmann::json>::read(v); });
  table.add(CommandDef{.name = "probe_kinds",
                       .args = {{"label", ArgKind::text},
                                {"flag", ArgKind::boolean, true},
                                {"count", ArgKind::number},
                                {"paths", ArgKind::list},
                                {"filters", ArgKind::list, true, records},
                                {"bytes", ArgKind::bytes},
                                {"opts", ArgKind::object},
                                {"payload", ArgKind::json, false, {}, true},
                                {"onProgress", ArgKind::channel}},
                       .body = body});
  table.add(CommandDef{.name = "probe_bytes", .answers = Answers::raw_bytes, .body = body});
  table.add(CommandDef{.name = "probe_restart", .answers = Answers::restart, .body = body});
  table.add(CommandDef{.name = "probe_raw", .raw_body = true, .headers = {"x-novra-org"}, .body = body});
  table.add(CommandDef{.name = "caps_data_get", .body = body});
  table.add(CommandDef{.name = "update_settings", .body = body});

  const std::string text = command_types_module(table);
  // `probe_kinds` and `probe_bytes` each appear twice because the module lists arguments and
  // answers separately. A command without arguments takes `Record<string, never>`, and one with no
  // declared answer kind gives `unknown`.
  const std::string_view want[] = {
      "  probe_kinds: { label: string; flag?: boolean | null; count: number; paths: readonly string[]; "
      "filters?: readonly JsonRecord[] | null; bytes: readonly number[]; opts: JsonRecord; payload: unknown; "
      "onProgress: ChannelArg; };\n",
      "  probe_bytes: Record<string, never>;\n",
      "  probe_raw: Uint8Array;\n",
      "  probe_kinds: unknown;\n",
      "  probe_bytes: ArrayBuffer;\n",
      "  probe_restart: never;\n",
      "{ key: 'filters', kind: 'records', optional: true, nullIsValue: false }",
      "{ key: 'payload', kind: 'json', optional: false, nullIsValue: true }",
      "  probe_raw: { args: [], rawBody: true, headers: ['x-novra-org'], answers: 'value' },\n",
  };
  for (std::string_view w : want) EXPECT_NE(text.find(w), std::string::npos) << w << "\nin:\n" << text;
  // The chip list holds the registered commands a chip may call, and no other.
  const auto list = text.substr(text.find("export const CHIP_COMMANDS"));
  // The substring runs to the end of the text, so this also requires the chip list to be the last
  // thing in the module.
  EXPECT_EQ(list, "export const CHIP_COMMANDS: readonly CommandName[] = [\n  'caps_data_get',\n];\n");
  // Name order, whatever the order of registration.
  EXPECT_LT(text.find("  probe_bytes: Record"), text.find("  probe_kinds: {"));
  // A missing right-hand entry would give npos and pass the comparison; the search loop above has
  // already shown that these entries exist.
  EXPECT_LT(text.find("  probe_kinds: {"), text.find("  probe_raw: Uint8Array"));
}

}  // namespace
}  // namespace novra::app
