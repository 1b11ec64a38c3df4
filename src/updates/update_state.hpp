#pragma once
// The managed state of the update and publishing commands, each registered
// empty once at start-up and never written to disk: the update the last check
// offered (with its verified package once downloaded) and the build files
// picked for publishing, by target.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "novra-updates/updater.hpp"

namespace novra::app::updates {

struct PendingEntry {
  novra::updates::Update update;
  std::string version;  // entries are compared by this text alone
  // The verified package once downloaded; copies of the entry share it.
  std::shared_ptr<const std::string> bytes;
};

struct PendingUpdate {
  std::mutex mutex;  // guards pending; never held across a transfer
  std::optional<PendingEntry> pending;
  std::mutex download_lock;  // serialises downloads; guards no data
};

struct PickedBuilds {
  std::mutex mutex;  // guards paths
  std::map<std::string, std::filesystem::path> paths;
};

}  // namespace novra::app::updates
