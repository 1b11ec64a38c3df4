#pragma once
// One running copy per user: the first copy holds a lock file and listens on
// a Unix socket beside it, in the user's runtime folder; a later copy finds
// the lock taken, hands its arguments and working folder over the socket and
// ends. Only a peer running as the same user is listened to.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_error.hpp"

namespace novra::shell {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
  virtual std::filesystem::path socket_path() const = 0;
};

struct SingleInstanceResult {
  // Set when this copy is the first; keep it for the life of the program.
  std::unique_ptr<SingleInstanceGuard> guard;
  // False when another copy runs and was told about this one: end now.
  bool primary = false;
};

// `dir`: the folder for the lock and the socket (created 0700 when missing);
// `on_second` runs on the guard's own thread for each later copy.
[[nodiscard]] std::expected<SingleInstanceResult, ShellError> single_instance_acquire(
    const std::filesystem::path& dir, const std::string& app_id, const InstanceMessage& self,
    std::function<void(InstanceMessage)> on_second);

// $XDG_RUNTIME_DIR/novra when usable, else the private temporary root.
[[nodiscard]] std::expected<std::filesystem::path, ShellError> default_instance_dir();

}  // namespace novra::shell
