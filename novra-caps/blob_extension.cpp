/*
 * Derives a blob's file extension from either of two sources: a URL path, which may give none, or
 * a content type, which falls back to a fixed extension. Both give it in lower case and without a
 * dot.
 */
#include "novra-caps/blob_extension.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "novra-core/header_text.hpp"
#include "novra-core/text.hpp"

namespace novra::caps {
namespace {
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Type names must be lower-case here, since the lookup compares them exactly with a lower-cased
// type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes = {{
    {"text/csv", "csv"},          {"text/plain", "txt"},       {"image/png", "png"},
    {"image/gif", "gif"},         {"image/jpeg", "jpg"},       {"image/webp", "webp"},
    {"image/tiff", "tiff"},       {"image/svg+xml", "svg"},    {"image/x-exr", "exr"},
    {"image/aces", "exr"},        {"video/mp4", "mp4"},        {"audio/mpeg", "mp3"},
    {"application/pdf", "pdf"},   {"application/zip", "zip"},  {"application/gzip", "gz"},
    {"application/json", "json"}, {"model/gltf+json", "gltf"}, {"model/gltf-binary", "glb"},
}};
}  // namespace

std::optional<std::string> blob_ext_from_url_path(std::string_view path) {
  // Without a slash the whole path is the segment. "/a/b.tar.gz" gives "gz"; a trailing slash
  // leaves an empty segment and so no extension.
  std::string_view segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = segment.rfind('.');
  if (segment.empty() || dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = segment.substr(dot + 1);
  if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), ascii_alnum)) return std::nullopt;
  return core::ascii_lower(ext);
}

std::string blob_ext_from_content_type(std::optional<std::string_view> content_type) {
  std::string_view value = content_type.value_or("");
  if (!core::header_value_printable(value)) value = {};
  // "Text/CSV; charset=utf-8" is cut at the semicolon, trimmed and lower-cased to "text/csv",
  // which gives "csv". Without a semicolon the whole value is kept.
  std::string type = core::ascii_lower(trim(value.substr(0, value.find(';'))));
  for (const auto& [name, ext] : kTypes)
    if (type == name) return std::string(ext);
  return "bin";
}

}  // namespace novra::caps
