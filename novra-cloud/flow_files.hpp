#pragma once
// Flow files of a company in the bucket "flow-files", named by their SHA-256
// and proven by it before they are handed over; an optional server-side
// thumbnail is tried first for images and is not digest-checked.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::size_t kFlowSweepMax = 100;

struct ImageTransform {
  std::uint32_t width = 0;
};
[[nodiscard]] core::json::Result<ImageTransform> read_image_transform(core::json::ValueRef v);
std::uint32_t thumbnail_width(std::uint32_t requested);  // 64 to 2500

struct FlowFileRequest {
  std::string object_path;  // canonical
  std::string hash;
  std::optional<std::uint32_t> width;
};
[[nodiscard]] std::expected<FlowFileRequest, core::ApiError> cloud_flow_file_download_check(std::string_view org_id,
                                                                              std::string_view path,
                                                                              std::string_view sha256,
                                                                              std::optional<ImageTransform> transform);
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_flow_file_fetch(CloudContext& cloud, const FlowFileRequest& request);

// The canonical paths of the first 100 entries, or the first one's error.
[[nodiscard]] std::expected<std::vector<std::string>, core::ApiError> cloud_flow_file_sweep_check(
    std::string_view org_id, const std::vector<std::string>& paths);
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> cloud_flow_file_sweep_task(CloudContext& cloud,
                                                                        const std::vector<std::string>& paths);

}  // namespace novra::cloud
