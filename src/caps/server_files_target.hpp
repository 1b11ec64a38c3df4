#pragma once
// Where a chip's files go for one call: the team server, the cloud company
// store, or the company file server (the storage-server session, for chips
// that declare "company" storage).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::app::caps {

using TeamServerSession = ServerSession;

struct TeamServerTarget {
  TeamServerSession session;
};
struct CloudTarget {
  std::string company_id;  // trimmed, never empty
};
struct CompanyServerTarget {
  TeamServerSession session;
};
using IngestTarget = std::variant<TeamServerTarget, CloudTarget, CompanyServerTarget>;

// The session of a team-server or company-server target; none for the cloud.
const TeamServerSession* target_session(const IngestTarget& target);

struct NotCompanyStorage {};
struct CompanyStorageNoSession {};
using CompanyServerSession = std::variant<NotCompanyStorage, CompanyStorageNoSession, TeamServerSession>;

// Whether the chip is installed, compatible and declares storage on the
// server "company", and with it the storage-server session when one is set.
CompanyServerSession company_server_session(const AppState& state, std::string_view plugin_id);

// Checks "files:library" for the chip, then picks the target. A set
// session always wins; a company-storage chip never goes to the cloud.
[[nodiscard]] std::expected<IngestTarget, core::ApiError> server_files_target(const AppHandle& app, const AppState& state,
                                                                std::string_view plugin_id,
                                                                const std::optional<std::string>& cloud_org);

}  // namespace novra::app::caps
