/*
 * Answers requests of the plugin scheme by splitting the URL into segments and choosing by the
 * first one: "__fs__" leads to a folder bound to a chip's root, "blob" with one more segment to
 * the blob pool, and other values are taken as a chip id. plugin_protocol_fetch refuses dot
 * segments and embedded separators before that choice, so the serving functions build their paths
 * from checked segments. Bound folders are opened by a frame key or by the calling chip, while
 * chip files and blobs depend on the caller's kind.
 */
#include "src/plugins/page_scheme.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "novra-caps/blob_pool.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/manifest.hpp"
#include "platform/regular_file.hpp"
#include "novra-core/percent_coding.hpp"
#include "shell/scheme_url.hpp"
#include "src/plugins/chips_state.hpp"

namespace novra::app::plugins {

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty vector, which callers can tell from the nullopt of a file that
// cannot be opened.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses round the first iterator keep this line from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// stat follows symbolic links, so the target is what gets judged; a failed stat counts as not
// regular.
bool regular_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Component by component, so "/a/bc" does not count as inside "/a/b".
bool inside(const fs::path& path, const fs::path& base) {
  // The comparison is purely textual, so both paths must be canonical beforehand. With base
  // "/a/b", "/a/b/c" and "/a/b" itself pass, while "/a" runs out of components and fails.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// The chip that owns the calling page: a chip page of that chip, or a
// window opened for that chip.
bool caller_is_chip(const ChipsState& chips, const shell::Caller& caller, std::string_view chip_id) {
  if (caller.kind == shell::OriginKind::Chip && caller.chip_id == chip_id) return true;
  // The window map is shared, so it is read under its lock; a label that is not in it belongs to
  // no chip.
  std::lock_guard lock(chips.windows_of_chips.mutex);
  auto it = chips.windows_of_chips.value.find(caller.window_label);
  return it != chips.windows_of_chips.value.end() && it->second == chip_id;
}

// A chip frame's request: every frame has the same opaque origin inside the
// page, so only the key its page was given for that frame says its chip.
bool frame_key_of_chip(const ChipsState& chips, std::string_view url, std::string_view chip_id) {
  // The fragment goes first, so that a '?' behind the '#' is not mistaken for the start of the
  // query.
  std::string_view query = url.substr(0, url.find('#'));
  const auto mark = query.find('?');
  if (mark == std::string_view::npos) return false;
  auto key = core::query_param(query.substr(mark + 1), shell::kFrameKeyParam);
  if (!key) return false;
  // A known key is not enough: it must belong to the chip named in the path, or one chip's frame
  // could read another's folders.
  auto owner = chips.frame_keys.chip_of(*key);
  return owner && *owner == chip_id;
}

shell::SchemeResponse serve_file(const fs::path& path, std::string_view allow_origin) {
  auto bytes = read_whole(path);
  if (!bytes) return not_found_response();
  return asset_response(std::move(*bytes), mime_for_path(path), allow_origin);
}

shell::SchemeResponse serve_bound_root(const PageSchemeContext& context, const shell::SchemeRequest& request,
                                       const std::vector<std::string>& segments) {
  // Needs the marker, chip id, alias and at least one file segment: "__fs__/c1/docs/a/b.txt" gives
  // chip "c1", alias "docs" and rel "a/b.txt".
  if (segments.size() < 4) return not_found_response();
  const std::string& chip_id = segments[1];
  const std::string& alias = segments[2];
  std::string rel;
  for (std::size_t i = 3; i < segments.size(); ++i) rel += (i > 3 ? "/" : "") + segments[i];
  auto chip = chips_find_installed(*context.chips, chip_id);
  if (!chip || !chip->manifest) return not_found_response();
  // Being installed does not suffice; for alias "docs" the manifest's effective grants must
  // contain "fs:read:docs".
  if (!novra::plugins::plugin_effective_grants(*chip->manifest).contains("fs:read:" + alias)) return not_found_response();
  // Kept in a variable because it decides twice: whether the caller check is needed, and which
  // origin may read the answer.
  const bool framed = frame_key_of_chip(*context.chips, request.url, chip_id);
  if (!framed && !caller_is_chip(*context.chips, request.caller, chip_id)) return not_found_response();
  auto roots = plugin_bound_roots(*chip->manifest, chip_id);
  // Opened without waiting, so that a FIFO put in the root cannot hold the
  // page's request.
  auto file = novra::caps::fs_roots_open_file(roots, alias, rel);
  if (!file) return not_found_response();
  auto bytes = platform::read_open_file(file->fd, file->path, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return not_found_response();
  // A frame reads with the opaque origin "null"; the key is what lets it
  // in, so the answer may be read by whoever shows the key.
  return asset_response(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), mime_for_path(file->path),
                        framed ? std::string_view("*") : std::string_view(context.app_origin));
}

// Maps segments to a file below one of three roots: "c1/main.js" becomes c1/main.js under the
// installed root, and "c1/__dev__/main.js" becomes c1/main.js under the development root. In the
// marked forms `first` is 2, which keeps the marker out of the file path.
shell::SchemeResponse serve_chip_file(const PageSchemeContext& context, const std::vector<std::string>& segments) {
  if (segments.size() == 2) return not_found_response();
  const std::string& chip_id = segments[0];
  // Applies to all three roots, so a folder in the sideload or development root is not served
  // unless its chip id is found as installed.
  if (!chips_find_installed(*context.chips, chip_id)) return not_found_response();
  const auto& roots = context.chips->config.roots;
  fs::path base;
  std::size_t first = 1;
  if (segments[1] == "__side__") {
    // A sideload address needs two segments after its marker, as in "c1/__side__/x/main.js".
    if (segments.size() < 4) return not_found_response();
    base = roots.sideload;
    first = 2;
  } else if (segments[1] == "__dev__") {
    base = roots.dev;
    first = 2;
  } else {
    base = roots.installed;
  }
  fs::path file = base / chip_id;
  for (std::size_t i = first; i < segments.size(); ++i) file /= segments[i];
  std::error_code ec;
  // canonical resolves symbolic links and fails for a path that does not exist. Both sides must be
  // resolved before inside() compares them, so that a link leading out of the base is refused.
  const fs::path canonical_base = fs::canonical(base, ec);
  if (ec) return not_found_response();
  const fs::path canonical_file = fs::canonical(file, ec);
  if (ec) return not_found_response();
  if (!inside(canonical_file, canonical_base) || !regular_file(canonical_file)) return not_found_response();
  return serve_file(canonical_file, context.app_origin);
}

}  // namespace

// Only the last dot counts and case matters: "app.min.js" is JavaScript, while "A.PNG", ".js" and
// a name without a dot fall back to the generic byte type.
std::string_view mime_for_path(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!core::valid_utf8(ext)) return "application/octet-stream";
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript"},  {"mjs", "text/javascript"}, {"css", "text/css"},
      {"map", "application/json"}, {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

shell::SchemeResponse asset_response(std::vector<std::uint8_t> bytes, std::string_view content_type,
                                     std::string_view allow_origin) {
  shell::SchemeResponse r;
  r.status = 200;
  r.content_type = std::string(content_type);
  // The shell writes content_type as the Content-Type header.
  r.headers = {{"Access-Control-Allow-Origin", std::string(allow_origin)}};
  r.body = std::move(bytes);
  return r;
}

// The same answer for each refusal, so a page cannot tell a missing file from a denied one.
shell::SchemeResponse not_found_response() {
  shell::SchemeResponse r;
  r.status = 404;
  return r;
}

// A manifest without capabilities declares nothing, and the binding is then asked for an empty
// list.
novra::caps::BoundRoots plugin_bound_roots(const novra::plugins::PluginManifest& manifest, std::string_view chip_id) {
  std::vector<std::string> declared;
  if (manifest.capabilities)
    for (const auto& root : manifest.capabilities->fsRoots) declared.push_back(root.alias);
  return novra::caps::bind_declared_roots(chip_id, declared);
}

std::optional<std::vector<std::string>> scheme_path_segments(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest = rest.substr(scheme_end + 3);
    auto slash = rest.find('/');
    // A URL that ends after the host has an empty path, which yields an empty list and not
    // nullopt.
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Cut before decoding, so an encoded "%3F" or "%23" remains part of a file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) {
      std::string decoded = core::percent_decode(rest.substr(start, end - start));
      if (!core::valid_utf8(decoded)) return std::nullopt;
      segments.push_back(std::move(decoded));
    }
    // After the last segment this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return segments;
}

shell::SchemeResponse plugin_protocol_fetch(const PageSchemeContext& context, const shell::SchemeRequest& request) {
  auto segments = scheme_path_segments(request.url);
  // Each route needs at least two segments, so the functions below may index the first two without
  // asking again.
  if (!segments || segments->size() < 2 || !context.chips) return not_found_response();
  for (const auto& s : *segments) {
    // Checked after decoding, so "%2e%2e" is caught as "..". The explicit length 3 keeps the NUL
    // in the set; without it the view would end before that character.
    if (s == "." || s == ".." || s.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      return not_found_response();
  }
  const std::string& first = (*segments)[0];
  // Must come before the caller checks below: a frame's right to bound files rests on its key,
  // which serve_bound_root examines itself.
  if (first == "__fs__") return serve_bound_root(context, request, *segments);
  // Chip files and blobs are the program's pages' to load; a chip's own page
  // loads only its chip's files, and a chip's frame (a request its page did
  // not make) only the bound files its key opens.
  const shell::Caller& caller = request.caller;
  if (caller.kind == shell::OriginKind::Remote) return not_found_response();
  // "blob" is tested by name as well, so a chip whose own id is "blob" does not get at the pool
  // through the id comparison.
  if (caller.kind == shell::OriginKind::Chip && (first == "blob" || first != caller.chip_id)) return not_found_response();
  // With more than two segments, "blob" is handled as a chip id by the last line.
  if (first == "blob" && segments->size() == 2) {
    auto path = novra::caps::blob_pool_open(context.blob_pool, (*segments)[1]);
    if (!path) return not_found_response();
    return serve_file(*path, context.app_origin);
  }
  return serve_chip_file(context, *segments);
}

// The handler owns its context, but context.chips is a plain pointer, so the ChipsState must
// outlive the handler's use by the shell.
void register_plugin_protocol(shell::Shell& shell, PageSchemeContext context) {
  shell.register_scheme(std::string(shell::kPluginScheme),
                        [context = std::move(context)](shell::SchemeRequest request, shell::SchemeResponder responder) {
                          responder.respond(plugin_protocol_fetch(context, request));
                        });
}

}  // namespace novra::app::plugins
