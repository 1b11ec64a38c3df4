/*
 * Opens the archive with libarchive, walks its members until manifest.json turns up, collects that
 * member in memory and reads the image references from its JSON. References to the novra-server
 * repository are gathered with the prefix cut off, and exactly one well-formed tag must be left. A
 * path that can't be opened comes back as an I/O error, wrong content as an invalid argument.
 */
#include "novra-deploy/image_pick.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>
#include <vector>

#include "novra-core/json_document.hpp"

namespace novra::deploy {
namespace fs = std::filesystem;
namespace json = core::json;
namespace {

constexpr std::string_view kRepoPrefix = "novra-server:";

core::ApiError not_an_image(std::string_view why) {
  return core::api_error_invalid_argument("This file isn't a saved Docker image: " + std::string(why));
}

// Lets the unique_ptr release the reader on every early return of the check.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

}  // namespace

// The ranges are spelled out, so the answer doesn't depend on the locale and bytes outside ASCII
// are refused: "1.4.0-rc_1" passes, "-1.4" and "1.4+x" don't.
bool image_tag_valid(std::string_view tag) {
  if (tag.empty() || tag.size() > 128 || tag.front() == '.' || tag.front() == '-') return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<CheckedImage, core::ApiError> deploy_pick_image_task(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));

  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  // Only the tar format is switched on and no decompression filter, so a gzipped save is refused
  // instead of unpacked.
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    // A missing, forbidden or directory path keeps its errno; other open failures are reported as
    // the wrong kind of file.
    if (const int err = archive_errno(a.get()); err == ENOENT || err == EACCES || err == EISDIR)
      return std::unexpected(core::api_error_from_io({err, std::generic_category()}));
    return std::unexpected(not_an_image(archive_text(a.get())));
  }
  std::string manifest;
  bool found = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(not_an_image(archive_text(a.get())));
    const char* name = archive_entry_pathname(entry);
    if (!name) return std::unexpected(not_an_image("a member's path can't be read"));
    // The whole path has to match. Skipped members need no read, since the next header call moves
    // past their data.
    if (std::string_view(name) != "manifest.json") continue;
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n < 0) return std::unexpected(not_an_image(archive_text(a.get())));
      if (n == 0) break;
      manifest.append(buf.data(), static_cast<std::size_t>(n));
    }
    found = true;
    // Nothing behind the manifest is needed, so a large archive isn't read to its end.
    break;
  }
  if (!found)
    return std::unexpected(
        core::api_error_invalid_argument("This file isn't a saved Docker image (no manifest.json inside)."));

  auto doc = json::parse(std::move(manifest));
  if (!doc) return std::unexpected(not_an_image(doc.error().text()));
  std::vector<std::string> tags;
  const json::ValueRef root = doc->root();
  if (root.is_array()) {
    for (json::ValueRef image : root.children()) {
      if (!image.is_object()) continue;
      for (json::ValueRef member : image.children()) {
        // A RepoTags that isn't an array, such as null, adds nothing. From "novra-server:1.4.0"
        // the tag "1.4.0" is kept.
        if (member.key() != "RepoTags" || !member.is_array()) continue;
        for (json::ValueRef ref : member.children())
          if (ref.is_string() && ref.as_string().starts_with(kRepoPrefix))
            tags.emplace_back(ref.as_string().substr(kRepoPrefix.size()));
      }
    }
  }
  if (tags.empty()) return std::unexpected(core::api_error_invalid_argument("This image isn't a novra-server build."));
  // The empty list has already returned and the size is tested first, so front() is read only when
  // there is one tag.
  if (tags.size() != 1 || !image_tag_valid(tags.front()))
    return std::unexpected(
        core::api_error_invalid_argument("This file holds several novra-server images; save just one."));
  return CheckedImage{path, tags.front(), size};
}

}  // namespace novra::deploy
