#pragma once
// Company images in the bucket "org-assets": the logo, members' photos and
// the letterhead parts, uploaded from data URLs (PNG, JPEG or WebP, at most
// 5 MiB) under time-stamped paths, and read back through signed addresses.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::size_t kAssetMaxBytes = 5242880;

struct ImageData {
  std::string mime;  // lower-cased
  std::string bytes;
};

// "image/png" -> "png", "image/jpeg" and "image/jpg" -> "jpg", "image/webp" -> "webp".
std::optional<std::string_view> image_mime_ext(std::string_view mime);
[[nodiscard]] std::expected<ImageData, core::ApiError> parse_image_data_url(std::string_view data_url);
// The object path for `kind`, checks in order: company id, (photo) user id, kind.
[[nodiscard]] std::expected<std::string, core::ApiError> org_asset_path(std::string_view org_id, std::string_view kind,
                                                          std::string_view user_id, std::string_view ext,
                                                          std::uint64_t t);
bool asset_path_is_valid(std::string_view path);

[[nodiscard]] std::expected<std::string, core::ApiError> cloud_org_asset_upload(CloudContext& cloud, std::string_view org_id,
                                                                  std::string_view kind, const ImageData& image);
[[nodiscard]] std::expected<std::string, core::ApiError> storage_sign_url(CloudContext& cloud, std::string_view path);

}  // namespace novra::cloud
