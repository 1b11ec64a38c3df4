/*
 * Serves local files to pages through the asset scheme. asset_url makes the address,
 * requested_path turns it back into a path, and serve_asset_request resolves that path and asks
 * AssetScope whether it lies in an allowed folder before anything is read. The folder list is the
 * only shared state and is locked, so folders can be added while requests are being answered.
 */
#include "shell/asset_scope.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>

#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so "/data/vault2/a.png" is not inside "/data/vault", though the
// text starts the same. The folder itself counts as inside. Both paths must be canonical, since
// ".." is compared as a plain name.
bool inside(const fs::path& file, const fs::path& folder) {
  auto [f, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return f == folder.end();
}

std::string_view media_type(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},   {"webp", "image/webp"},
      {"gif", "image/gif"},      {"svg", "image/svg+xml"},   {"avif", "image/avif"},   {"bmp", "image/bmp"},
      {"tga", "image/x-tga"},    {"exr", "image/x-exr"},     {"hdr", "image/vnd.radiance"},
      {"mp4", "video/mp4"},      {"m4v", "video/mp4"},       {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"mp3", "audio/mpeg"},    {"wav", "audio/wav"},     {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},    {"glb", "model/gltf-binary"}, {"gltf", "model/gltf+json"}, {"obj", "model/obj"},
      {"stl", "model/stl"},      {"fbx", "application/octet-stream"}, {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"}, {"md", "text/markdown; charset=utf-8"}, {"pdf", "application/pdf"},
  };
  // "PHOTO.JPG" gives ".JPG", then "JPG", then "jpg", and so "image/jpeg". A name without an
  // extension matches no row and falls through to the general type.
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = core::ascii_lower(ext);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

SchemeResponse bare(int status) {
  SchemeResponse r;
  r.status = status;
  return r;
}

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be digits: "12x" stops early, and a number too large for 64 bits sets
  // ec. Both are refused.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One "bytes=" range of a file of `size` bytes; none when it cannot be met.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  // An empty file has no byte to point at; refusing it here also keeps size - 1 below from
  // wrapping.
  if (!header.starts_with("bytes=") || size == 0) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  if (a.empty()) {
    auto suffix = number(b);
    if (!suffix || *suffix == 0) return std::nullopt;
    // A suffix range counts from the end. For 1000 bytes, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" is cut to the whole file, 0 to 999.
    return ByteRange{size - std::min(*suffix, size), size - 1};
  }
  auto first = number(a);
  // With 1000 bytes, "bytes=900-" gives 900 to 999, while "bytes=1000-" starts past the end and
  // cannot be met.
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (!b.empty()) {
    auto given = number(b);
    if (!given || *given < *first) return std::nullopt;
    last = std::min(*given, size - 1);
  }
  return ByteRange{*first, last};
}

std::optional<std::vector<std::uint8_t>> read_part(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(length);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  // A file that shrank after its size was taken gives a short read, which fails rather than
  // sending fewer bytes than the headers promise.
  if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
  return bytes;
}

std::optional<fs::path> requested_path(std::string_view url) {
  const std::string prefix = scheme_origin(kAssetScheme);
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view path = url.substr(prefix.size());
  // The query is cut off before decoding, so an encoded "?" or "#" in a file name stays part of
  // the name.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with('/')) return std::nullopt;
  std::string decoded = core::percent_decode(path);
  // System calls end a path at the first NUL, so the path checked and the path opened could
  // differ.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

}  // namespace

void AssetScope::allow(const fs::path& folder) {
  std::error_code ec;
  // The folder need not exist yet: weakly_canonical resolves the part that does. A folder that
  // cannot be resolved is not added, and the caller is not told.
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec || canonical.empty()) return;
  std::lock_guard lock(mutex_);
  if (std::find(folders_.begin(), folders_.end(), canonical) == folders_.end()) folders_.push_back(canonical);
}

bool AssetScope::allows(const fs::path& canonical_file) const {
  // Compares names only and never looks at the disk, so the caller must resolve links first.
  std::lock_guard lock(mutex_);
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& f) { return inside(canonical_file, f); });
}

std::string asset_url(const fs::path& file) {
  return scheme_origin(kAssetScheme) + core::percent_encode(fs::absolute(file).lexically_normal().string(), "/");
}

SchemeResponse serve_asset_request(const AssetScope& scope, const SchemeRequest& request, std::string_view app_origin) {
  if (request.method != "GET" && request.method != "HEAD") return bare(405);
  // The vault is the program's pages' to show: a chip's frame (a request
  // its page did not make) reaches it through the chip's grants instead.
  if (request.caller.kind == OriginKind::Remote) return bare(404);
  auto path = requested_path(request.url);
  if (!path) return bare(404);
  std::error_code ec;
  // Links are followed before the check, so a link inside an allowed folder
  // cannot reach a file outside it.
  const fs::path file = fs::canonical(*path, ec);
  // The order matters: canonical has followed the links, and the scope is asked about that
  // resolved path, which is also the one opened below.
  if (ec || !fs::is_regular_file(file, ec) || !scope.allows(file)) return bare(404);
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return bare(404);

  SchemeResponse r;
  r.content_type = std::string(media_type(file));
  r.headers = {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", std::string(app_origin)}};
  std::uint64_t offset = 0, length = size;
  // The name is compared in lower case, the form in which request_headers delivers it.
  auto range_header = std::find_if(request.headers.begin(), request.headers.end(),
                                   [](const Header& h) { return h.name == "range"; });
  if (range_header != request.headers.end()) {
    auto range = parse_range(range_header->value, size);
    if (!range) {
      SchemeResponse refused = bare(416);
      refused.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
      return refused;
    }
    offset = range->first;
    // "bytes=0-" on a 1 GiB file is cut to 268435456 bytes and answered as "bytes
    // 0-268435455/1073741824"; the player asks for the rest with further ranges.
    length = std::min(range->last - range->first + 1, kAssetMaxBody);
    r.status = 206;
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                              "/" + std::to_string(size)});
  } else {
    if (size > kAssetMaxBody) return bare(413);
    r.status = 200;
  }
  // HEAD gets the same status and headers as GET, without the file being read.
  if (request.method == "HEAD") return r;
  auto bytes = read_part(file, offset, length);
  if (!bytes) return bare(404);
  r.body = std::move(*bytes);
  return r;
}

}  // namespace novra::shell
