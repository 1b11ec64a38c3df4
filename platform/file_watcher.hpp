#pragma once
// A file-system watcher over inotify: folders watched on their own or with
// everything below them, every change reported on the watcher's own thread.
// Changed paths are given in the form in which the watched folder was passed
// (a relative folder gives relative paths). Folders made below a recursive
// watch are watched as they appear, and what was made inside them before the
// watch took hold is reported as created. Debouncing is the caller's.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_error.hpp"

namespace novra::platform {

struct WatchEvent {
  enum class Kind { created, modified, removed, renamed, other };
  Kind kind = Kind::other;
  // One path, or for a rename inside the watched folders the old and the new.
  std::vector<std::filesystem::path> paths;
};

// An event, or an error report (the kernel's queue overflowed, so changes
// were lost; or a folder could not be watched as it appeared).
using WatchHandler = std::function<void(std::expected<WatchEvent, PlatformError>)>;

class FileWatcher {
 public:
  // The handler runs on the watcher's thread and must not block for long.
  [[nodiscard]] static std::expected<std::unique_ptr<FileWatcher>, PlatformError> create(WatchHandler handler);

  // Stops the watching and waits for the handler to return; never from
  // inside the handler.
  virtual ~FileWatcher() = default;
  // Any thread, also from inside the handler.
  [[nodiscard]] virtual std::expected<void, PlatformError> watch(const std::filesystem::path& folder, bool recursive) = 0;
  // Ends the watch of a folder passed to watch(); an unknown folder is an error.
  [[nodiscard]] virtual std::expected<void, PlatformError> unwatch(const std::filesystem::path& folder) = 0;
};

}  // namespace novra::platform
