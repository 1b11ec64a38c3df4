#pragma once
// The managed state of server deployment: the server image the user picked
// for the next update. Registered empty at start-up and never saved.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace novra::app::deploy {

struct PickedImage {
  std::filesystem::path path;
  std::string tag;
};

struct DeployState {
  std::mutex mutex;  // guards picked; held only to replace or copy it
  std::optional<PickedImage> picked;
};

}  // namespace novra::app::deploy
