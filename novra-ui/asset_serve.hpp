#pragma once
// How the application scheme answers a window's request from the embedded
// table: the URL becomes a requested name, the name a key, a miss falls back
// to the page of that name and finally to the main page, so every request is
// answered.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-ui/asset_table.hpp"

namespace novra::ui {

struct AppResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  // The build names every file under /assets/ by a hash of its content, so
  // a browser may keep it (and the code compiled from it) for good.
  bool immutable = false;
};

inline constexpr std::string_view kImmutableCacheControl = "public, max-age=31536000, immutable";

// The requested name of a URL under `origin` (scheme and host, no trailing
// slash): query and fragment cut, origin removed, one trailing "/" removed,
// percent-decoded; empty becomes "index.html", else the leading "/" is dropped.
std::string request_name(std::string_view url, std::string_view origin);

// "/" + components; "\" separates like "/"; "." and ".." are kept as text.
std::string asset_key(std::string_view name);

struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> body;
};
ResolvedAsset resolve_app_asset(const AssetTable& table, std::string_view name);

// From the body's leading bytes, else from the requested name's extension.
std::string asset_content_type(std::span<const std::uint8_t> body, std::string_view name);

AppResponse serve_app_request(const AssetTable& table, std::string_view url, std::string_view origin);

}  // namespace novra::ui
