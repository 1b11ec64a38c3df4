#include "src/caps/localfs_commands.hpp"

#include "novra-core/base64.hpp"
#include "novra-caps/localfs/folder_name.hpp"
#include "novra-caps/localfs/folder_pack.hpp"
#include "novra-caps/localfs/install.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/file_dialogs.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app::caps {

using novra::caps::localfs::localfs_folder_name;
using novra::caps::localfs::localfs_install_archive;
using novra::caps::localfs::localfs_pick_folder_pack;
namespace {

constexpr std::string_view kCapability = "localfs";

template <typename T>
CommandResult answer(std::expected<T, core::ApiError> result) {
  if (!result) return novra::fail(std::move(result).error());
  return reply_json(*result);
}

// Runs on the blocking pool already (async_blocking): the dialog and the
// file work wait there, never on a runtime worker, and hold no lock.
CommandResult install_archive(CommandCall& c) {
  const auto& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, kCapability));
  if (c.get<std::string>("format") != "targz")
    return std::unexpected(
        core::api_error_invalid_argument("unsupported archive format (expected targz)"));
  auto archive = core::base64_decode(c.get<std::string>("dataB64"));
  if (!archive)
    return std::unexpected(core::api_error_invalid_argument("bad base64 archive: " + archive.error().text));
  const std::string name = localfs_folder_name(c.get<std::string>("subdir"));
  auto picked = TRY(dialog_pick_folder(c.app()));
  if (!picked) return Reply::null();
  return answer(localfs_install_archive(*picked, name, *archive, c.get<bool>("overwrite")));
}

CommandResult pick_folder_pack(CommandCall& c) {
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability));
  auto picked = TRY(dialog_pick_folder(c.app()));
  if (!picked) return Reply::null();
  return answer(localfs_pick_folder_pack(*picked));
}

}  // namespace

void register_localfs_commands(CommandTable& table) {
  table.add(CommandDef{.name = "caps_localfs_install_archive",
                       .args = {{"pluginId", ArgKind::text},
                                {"subdir", ArgKind::text},
                                {"format", ArgKind::text},
                                {"dataB64", ArgKind::text},
                                {"overwrite", ArgKind::boolean}},
                       .runs = Runs::async_blocking,
                       .body = install_archive});
  table.add(CommandDef{.name = "caps_localfs_pick_folder_pack",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = pick_folder_pack});
}

}  // namespace novra::app::caps
