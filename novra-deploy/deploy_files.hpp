#pragma once
// The deployment folder under the data root and the list of targets in it.
//
//   server-deploy/id_ed25519        the key every ssh run uses
//   server-deploy/id_ed25519.pub    its public half
//   server-deploy/known_hosts       host keys confirmed by the user, ours alone
//   server-deploy/targets.json      the list, a pretty-printed JSON array
//
// A targets.json that does not parse is renamed aside (".corrupt") and
// reported instead of being read as an empty list that the next save would
// write over: the user's targets stay on disk. A file that exists but cannot
// be read makes the changing commands refuse rather than replace it.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_target.hpp"

namespace novra::deploy {

std::filesystem::path deploy_dir();
std::filesystem::path deploy_key_path();
std::filesystem::path deploy_public_key_path();  // the key path with ".pub" appended
std::filesystem::path deploy_known_hosts_path();
std::filesystem::path deploy_targets_path();

struct TargetList {
  std::vector<DeployTarget> targets;
  // The file is there but could not be read; saving over it would lose it.
  std::optional<std::string> unreadable;
  // The file did not parse and was moved aside; what was wrong with it.
  std::optional<std::string> quarantined;
};

// Never fails: a missing file is the empty list. A list that cannot be read
// or was set aside is told to `warn`.
TargetList deploy_targets_load(const std::function<void(std::string_view)>& warn);
// Creates the folder, writes "targets.json.tmp" and renames it over the list.
[[nodiscard]] std::expected<void, core::ApiError> deploy_targets_save(const std::vector<DeployTarget>& targets);
// The compact JSON array the list commands answer.
std::string deploy_targets_to_json(const std::vector<DeployTarget>& targets);

// Serialises the changes of the local files: load-change-save of the list and
// key creation. Readers take no lock (a save replaces the file by a rename).
std::mutex& deploy_files_lock();

}  // namespace novra::deploy
