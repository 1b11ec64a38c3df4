#pragma once
// Picking where a chip's files go for one call, from the chip's gate, its
// storage declaration and the sessions that are set.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "novra-core/api_error.hpp"
#include "novra-ingest/ingest_target.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::app::caps {

using ingest::CloudTarget;
using ingest::CompanyServerTarget;
using ingest::IngestTarget;
using ingest::target_session;
using ingest::TeamServerSession;
using ingest::TeamServerTarget;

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
