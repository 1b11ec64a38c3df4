/*
 * Answers the text of a document by path, holding chip callers to the folders they may read. A
 * chip's path first goes through chip_document_path, which either refuses it or returns its
 * canonical form, and that form is what the extractor opens. For other caller classes the path is
 * used as given. The check reads the installed chip's manifest and its current grants on each
 * call, so nothing is remembered between calls.
 */
#include "src/app/document_commands.hpp"

#include "novra-assets/document_text.hpp"
#include "novra-caps/file_roots.hpp"
#include "novra-core/try.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"

namespace novra::app {

std::expected<std::filesystem::path, core::ApiError> chip_document_path(const AppHandle& app, std::string_view chip_id,
                                                                       const std::filesystem::path& path) {
  auto refused = [&] {
    return std::unexpected(core::api_error_permission_denied("chip `" + std::string(chip_id) + "` may read documents only inside the folders bound to it for reading"));
  };
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  auto chip = state ? find_installed_chip(*state, chip_id) : std::nullopt;
  auto grants = app.chip_grants ? app.chip_grants(chip_id) : std::nullopt;
  if (!chip || !chip->manifest || !chip->manifest->capabilities || !grants) return refused();
  std::vector<std::string> readable;
  // An alias counts only when the manifest declares it and the grants hold it: "notes" needs
  // "fs:read:notes".
  for (const auto& root : chip->manifest->capabilities->fsRoots)
    if (grants->contains("fs:read:" + root.alias)) readable.push_back(root.alias);
  // Links are followed before the check, so none leads out of a root.
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return refused();
  for (const auto& [alias, folder] : novra::caps::bind_declared_roots(chip_id, readable)) {
    // With the folder /data/docs, /data/docs/a/b.txt gives "a/b.txt" and passes, while
    // /data/other/b.txt gives "../other/b.txt" and does not. Comparing whole components keeps
    // /data/docs2 from passing as a prefix match would.
    auto rel = canonical.lexically_relative(folder);
    if (!rel.empty() && *rel.begin() != "..") return canonical;
  }
  return refused();
}

void register_document_text_commands(CommandTable& table) {
  table.add(CommandDef{.name = "extract_document_text",
                       .args = {{"path", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [](CommandCall& c) -> CommandResult {
                         std::filesystem::path path = c.get<std::string>("path");
                         if (c.who().klass == CallerClass::chip) {
                           auto inside = TRY(chip_document_path(c.app(), c.who().chip_id.value_or(""), path));
                           path = std::move(inside);
                         }
                         auto text = TRY(assets::extract_document_text(path));
                         return reply_json(text);
                       }});
}

}  // namespace novra::app
