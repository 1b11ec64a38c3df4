#pragma once
// The "server-deploy-progress" event through which the web interface follows
// a server change: {targetId, step, message[, sent, total]}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/app/app_handle.hpp"

namespace novra::app::deploy {

struct UploadProgress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};

// The payload text, keys in that order.
std::string deploy_progress_json(std::string_view target_id, std::string_view step, std::string_view message,
                                 std::optional<UploadProgress> upload = std::nullopt);
// Emits to every window; an event that cannot be sent is dropped.
void deploy_progress_emit(const AppHandle& app, std::string_view target_id, std::string_view step,
                          std::string_view message, std::optional<UploadProgress> upload = std::nullopt);

}  // namespace novra::app::deploy
