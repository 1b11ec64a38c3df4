/*
 * Chooses the destination of one call's files. After the gate, a team session comes first, then a
 * company session, then a named cloud organisation; with none of them, the team session's error is
 * returned.
 */
#include "src/caps/server_files_target.hpp"

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "src/app/chip_gate.hpp"
#include "src/plugins/notify.hpp"

namespace novra::app::caps {

CompanyServerSession company_server_session(const AppState& state, std::string_view plugin_id) {
  auto chip = find_installed_chip(state, plugin_id);
  if (!chip || !chip->manifest || !chip->manifest->capabilities || !chip->manifest->capabilities->storage ||
      chip->manifest->capabilities->storage->server != "company")
    return NotCompanyStorage{};
  // The session is copied while the mutex is held, so the caller's copy stays unaffected by later
  // changes.
  std::lock_guard lock(state.storage_session->mutex);
  if (state.storage_session->value) return *state.storage_session->value;
  return CompanyStorageNoSession{};
}

std::expected<IngestTarget, core::ApiError> server_files_target(const AppHandle& app, const AppState& state,
                                                                std::string_view plugin_id,
                                                                const std::optional<std::string>& cloud_org) {
  TRY(chip_gate(app, plugin_id, "files:library"));
  auto session = plugins::team_server_session(state);
  CompanyServerSession company = company_server_session(state, plugin_id);
  if (session) return TeamServerTarget{std::move(*session)};
  // Returning here keeps cloud_org from being looked at for such a chip. The team session's error
  // is reused with only its message replaced.
  if (std::holds_alternative<CompanyStorageNoSession>(company)) {
    core::ApiError e = session.error();
    e.message = "the company file server is not connected";
    return std::unexpected(std::move(e));
  }
  if (auto* s = std::get_if<TeamServerSession>(&company)) return CompanyServerTarget{std::move(*s)};
  if (cloud_org) {
    // " acme " selects "acme"; a blank name counts as none and falls through to the error.
    std::string_view org = core::unicode_trim(*cloud_org);
    if (!org.empty()) return CloudTarget{std::string(org)};
  }
  return novra::fail(std::move(session).error());
}

}  // namespace novra::app::caps
