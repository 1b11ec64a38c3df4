#pragma once
// The POSIX sh scripts that every server step runs on the host, each the
// common prelude followed by the step's body. Every value spliced in goes
// through shell_single_quote.
//
// Host layout in the project folder (DIR): compose.yaml (written once by
// adopt), .env with four lines NOVRA_SERVER_TAG, NOVRA_SERVER_PREV_TAG,
// NOVRA_SERVER_DATA, NOVRA_SERVER_PORT (values single-quoted, so reading the
// file back never runs any of it), server.env (the container's own settings,
// owner-only), backups/<yyyymmdd-hhmmss>-<tag>/.
//
// Scripts answer through the exit code (90: the user cannot run docker;
// 91: no managed project), standard error, and "key=value" lines.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/ssh_target.hpp"

namespace novra::deploy {

std::string remote_script_with_prelude(std::string_view project_dir);

std::string deploy_status_script(std::string_view project_dir);
std::string deploy_adopt_script(std::string_view project_dir, std::string_view container);
std::string deploy_load_script(std::string_view project_dir);
std::string deploy_update_script(std::string_view project_dir, std::string_view new_tag);
std::string deploy_restore_script(std::string_view project_dir, std::string_view backup_path, std::string_view prev_tag);
std::string deploy_prune_script(std::string_view project_dir);
std::string deploy_rollback_script(std::string_view project_dir);
std::string deploy_undo_adopt(std::string_view project_dir, std::string_view container);
std::string deploy_remove_old_container(std::string_view project_dir, std::string_view container);

// Runs the script; the standard output when it exits 0, else the explained
// failure under `label`.
[[nodiscard]] std::expected<std::string, core::ApiError> ssh_run_checked(const SshTarget& target, std::string_view script,
                                                                         std::string_view label);
// The trimmed value of the first "key=" line; none when empty or absent.
std::optional<std::string> script_output_value(std::string_view output, std::string_view key);

}  // namespace novra::deploy
