#pragma once
// What the vault tells the rest of the program without being asked: its
// stores changed, a scan moved on, something worth a warning happened. The
// program turns these into page events and log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace novra::vault {

enum class ScanPhase : std::uint8_t { running, done, failed };

// One scan's progress as the pages see it.
struct ScanProgress {
  std::string id;
  std::string label;
  std::optional<float> fraction;
  ScanPhase phase = ScanPhase::running;
  std::optional<std::string> error;
};

class VaultEvents {
 public:
  virtual ~VaultEvents() = default;
  // The artist vault's stores changed; `revision` increases with each call.
  virtual void store_changed(std::uint64_t revision) = 0;
  virtual void scan_progress(const ScanProgress& progress) = 0;
  virtual void warning(std::string_view message) = 0;
};

}  // namespace novra::vault
