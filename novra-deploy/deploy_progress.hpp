#pragma once
// The "server-deploy-progress" event through which the web interface follows
// a server change: {targetId, step, message[, sent, total]}.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>


namespace novra::deploy {

struct UploadProgress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};

// The payload text, keys in that order.
std::string deploy_progress_json(std::string_view target_id, std::string_view step, std::string_view message,
                                 std::optional<UploadProgress> upload = std::nullopt);

}  // namespace novra::deploy
