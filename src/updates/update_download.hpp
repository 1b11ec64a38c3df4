#pragma once
// Downloading the pending update once: downloads are serialised, a version
// whose verified package is already held is not fetched again, and every
// received chunk is announced on the appUpdateProgress event.
#include <expected>
#include <memory>
#include <string>

#include "novra-updates/update_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/updates/update_state.hpp"

namespace novra::app::updates {

struct DownloadedUpdate {
  novra::updates::Update update;
  std::string version;
  std::shared_ptr<const std::string> bytes;
};

[[nodiscard]] std::expected<DownloadedUpdate, novra::updates::UpdateError> ensure_downloaded(const AppHandle& app,
                                                                             PendingUpdate& pending);

}  // namespace novra::app::updates
