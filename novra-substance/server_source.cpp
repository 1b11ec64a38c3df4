/*
 * Brings the .sbsar package of a team-server file to the local disk, either straight into a
 * caller's folder or through the cache. sbs_source_local_file downloads a bundle, extracts its
 * first package and removes the bundle. sbs_server_versions settles the version number first,
 * since it is part of the cache entry's name, and answers from the cache if it can. Otherwise it
 * fills a temporary folder through sbs_source_local_file and renames it into place, so an entry
 * appears under its final name only after extraction has succeeded.
 */
#include "novra-substance/server_source.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-substance/cook_cache.hpp"

namespace novra::substance {
namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The text belongs to the archive handle, so the error has to be built while the handle is still
// open. libarchive may have no text, hence the fallback.
core::ApiError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return core::api_error_io(text != nullptr && *text != '\0' ? text : "cannot read the bundle");
}

// Leading and trailing "-" and "." removed.
std::string trim_dash_dot(std::string s) {
  // "-.wood.sbsar-" becomes "wood.sbsar"; a text of nothing but dashes and dots becomes empty,
  // which package_name replaces.
  const std::size_t b = s.find_first_not_of("-.");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of("-.") - b + 1);
}

// The order matters: trimming can empty the name or take the dot of its extension, so the default
// and the extension come after it. A cleaned "-.sbsar" trims to "sbsar" and ends as "sbsar.sbsar".
// The device-name rule comes last, to see the final name.
std::string package_name(const SbsServer& server, std::string_view member) {
  std::string n = trim_dash_dot(safe_name_chars(core::unicode_trim(member), 200));
  if (n.empty()) n = "member";
  if (!core::ascii_lower(n).ends_with(".sbsar")) n += ".sbsar";
  return server.device_safe_name(n);
}

std::expected<void, core::ApiError> copy_entry(archive* a, const fs::path& to, std::uint64_t expected) {
  // O_EXCL refuses an existing file instead of overwriting it. It also means that the removal on
  // failure below deals with a file created by this call.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected(core::api_error_from_io({errno, std::generic_category()}));
  std::uint64_t count = 0;
  std::optional<core::ApiError> failure;
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    // ARCHIVE_RETRY is itself negative, so it has to be tested before the general error check.
    if (n == ARCHIVE_RETRY) continue;
    if (n < 0) {
      failure = archive_failure(a);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered, so the loop goes on from `at` until the block is
    // out; an interrupted call is simply repeated.
    for (la_ssize_t at = 0; at < n && !failure;) {
      const ssize_t w = ::write(out, buffer + at, static_cast<std::size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failure = core::api_error_from_io({errno, std::generic_category()});
      else at += w;
    }
    if (failure) break;
    count += static_cast<std::uint64_t>(n);
  }
  // A delayed write error can show up only at close, so its result counts, but it does not replace
  // an earlier failure.
  if (::close(out) != 0 && !failure) failure = core::api_error_from_io({errno, std::generic_category()});
  // The size in the member's header is the measure: 4000 bytes read where 4096 were announced is
  // an error, not a shorter package.
  if (!failure && count != expected)
    failure = core::api_error_io(fmt::format("truncated bundle: member has {} of {} bytes", count, expected));
  if (failure) {
    std::error_code ec;
    fs::remove(to, ec);
    return std::unexpected(std::move(*failure));
  }
  return {};
}

// Takes the first matching member in archive order and returns without reading the rest. The name
// test ignores case, so "Wood.SBSAR" matches.
std::expected<fs::path, core::ApiError> extract_first_sbsar(const SbsServer& server, const fs::path& bundle,
                                                            const std::string& file_id,
                                                            const fs::path& dest, bool package_naming) {
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  // Only these two readers are enabled, so a bundle in another archive format or compression ends
  // in an archive error.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), bundle.c_str(), 65536) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_RETRY) continue;
    // Codes below ARCHIVE_WARN are failures; a mere warning still delivers a usable entry and goes
    // on.
    if (rc < ARCHIVE_WARN) return std::unexpected(archive_failure(a.get()));
    // A hard link can be reported as a regular file although its content is stored with another
    // member, so it is skipped along with folders and symbolic links.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) continue;
    const std::string path = core::utf8_lossy(raw);
    const std::string last(server.last_segment(path));
    if (!core::ascii_lower(last).ends_with(".sbsar")) continue;
    std::error_code ec;
    // Created only once a member matches, so a bundle without a package leaves no folder behind.
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    const std::string name = package_naming ? package_name(server, last) : server.download_name(last, "member");
    const fs::path target = server.free_path(dest, name);
    // A negative size would turn into a huge unsigned number, so it is raised to 0 first.
    const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
    TRY(copy_entry(a.get(), target, size));
    return target;
  }
  return std::unexpected(core::api_error_invalid_argument("server file " + file_id + " has no .sbsar member"));
}

std::expected<std::int64_t, core::ApiError> latest_version(const SbsServer& server, const std::string& plugin_id,
                                                           const std::string& coll, const std::string& file_id) {
  const std::string base = TRY(server.file_url(plugin_id, coll, file_id));
  const net::HttpClient client = TRY(server.http(30));
  net::HttpRequest r;
  r.url = base + "/versions";
  r.headers = {{"Authorization", "Bearer " + server.token()}};
  // An error here means no HTTP answer at all; refusals and other statuses arrive as a reply and
  // are sorted below.
  auto reply = client.send(r);
  if (!reply) return std::unexpected(core::api_error_io("versions: " + reply.error().message));
  const long status = reply->status;
  if (status == 404) return std::unexpected(core::api_error_not_found("server file " + file_id + " not found"));
  if (status == 401 || status == 403)
    return std::unexpected(core::api_error_permission_denied(fmt::format("versions: server refused (HTTP {})", status)));
  if (status < 200 || status > 299) return std::unexpected(core::api_error_internal(fmt::format("versions: HTTP {}", status)));
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // an error.
  const auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded()) return std::unexpected(core::api_error_io("versions body: not JSON"));
  std::optional<std::int64_t> best;
  // The key is checked first because operator[] on a const JSON object does not allow a missing
  // one. A missing or unusable list leaves `best` empty and ends as not found.
  if (body.is_object() && body.contains("versions")) best = sbs_max_version(body["versions"]);
  if (!best) return std::unexpected(core::api_error_not_found("server file " + file_id + " has no versions"));
  return *best;
}

}  // namespace

// The order of the list does not matter and unusable elements are passed over:
// [{"v":3},{"v":7.0},{"v":5},{}] gives 5. None is returned when no element counts.
std::optional<std::int64_t> sbs_max_version(const nlohmann::json& versions) {
  if (!versions.is_array()) return std::nullopt;
  std::optional<std::int64_t> best;
  for (const auto& e : versions) {
    if (!e.is_object() || !e.contains("v")) continue;
    const auto& v = e["v"];
    // Integers only: 7.0, 1e3 and numbers beyond the signed range do not count.
    if (!v.is_number_integer()) continue;
    // Unsigned numbers pass the integer test as well, and one above INT64_MAX would change its
    // value in the signed conversion below.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) continue;
    const std::int64_t n = v.get<std::int64_t>();
    if (!best || n > *best) best = n;
  }
  return best;
}

std::expected<fs::path, core::ApiError> sbs_source_local_file(const SbsServer& server, const std::string& plugin_id,
                                                             const std::string& coll, const std::string& file_id,
                                                             std::optional<std::int64_t> version, const fs::path& dest,
                                                             bool package_naming) {
  const fs::path bundle = TRY(server.bundle_to_temp(plugin_id, coll, file_id, version));
  // Kept in a variable instead of returned at once, so the downloaded bundle is removed after a
  // failed extraction too. A failed removal does not change the answer.
  auto extracted = extract_first_sbsar(server, bundle, file_id, dest, package_naming);
  std::error_code ec;
  fs::remove(bundle, ec);
  return extracted;
}

std::expected<SbsLocalSource, core::ApiError> sbs_server_versions(const SbsServer& server,
                                                                  const std::string& plugin_id, const std::string& coll,
                                                                  const std::string& file_id,
                                                                  std::optional<std::int64_t> version,
                                                                  const SbsEntriesInUse& in_use) {
  // Both ids are checked before they go into a request or the name of a cache entry.
  TRY(server.check_name(coll, "collection"));
  TRY(server.check_name(file_id, "fileId"));
  std::int64_t v = 0;
  if (version) {
    if (*version < 1) return std::unexpected(core::api_error_invalid_argument("version must be >= 1"));
    v = *version;
  } else {
    // Without a given version the server is asked on each call, even when the package is already
    // cached; a given version found in the cache needs no request.
    v = TRY(latest_version(server, plugin_id, coll, file_id));
  }
  const fs::path cache = TRY(sbs_cache_dir());
  const fs::path entry = cache / sbs_server_entry_name(coll, file_id, v);
  if (auto found = sbs_find_sbsar(entry)) {
    sbs_cache_touch(entry);
    return SbsLocalSource{.sbsarPath = *found, .cacheEntry = entry, .fromCache = true};
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  // The temporary folder lies inside the cache folder, so the rename below does not have to cross
  // into another folder tree. The time in nanoseconds tells apart calls that fill the same entry.
  const fs::path temp = cache / (".partial-" + entry.filename().string() + "-" +
                                  std::to_string(sbs_unix_nanos(std::chrono::system_clock::now())));
  auto filled = sbs_source_local_file(server, plugin_id, coll, file_id, v, temp, true);
  if (!filled) {
    // `ec` is only a sink here; the caller gets the extraction's error, not that of the clean-up.
    fs::remove_all(temp, ec);
    return novra::fail(filled.error());
  }
  fs::rename(temp, entry, ec);
  // A concurrent call may have filled the entry first: its copy is used and
  // ours goes; either way the search below finds the entry's package.
  if (ec) fs::remove_all(temp, ec);
  // Searches the entry rather than trusting the temporary path, which no longer exists after the
  // rename. `fromCache` is false even if another call's copy is the one found.
  if (auto found = sbs_find_sbsar(entry)) {
    sbs_cache_touch(entry);
    const auto held = in_use.snapshot();
    // Eviction runs only after a fill, not on a hit, and is told both the new entry and the
    // entries in use.
    sbs_cache_evict(cache, entry, held);
    return SbsLocalSource{.sbsarPath = *found, .cacheEntry = entry, .fromCache = false};
  }
  // Also reached when the rename failed for another reason and no other call had filled the entry.
  return std::unexpected(core::api_error_internal("cached .sbsar vanished"));
}

}  // namespace novra::substance
