/*
 * Checks a request for a stored file, picks where it goes on disk, hands the transfer to
 * cloud_download_parts and answers the page with the final path. The destination is a folder keyed
 * by hash for a file to be opened, the path from the save dialog, or an unclaimed name in the
 * Downloads folder. Calls share two process-wide tables, each behind its own mutex: the claimed
 * paths and the cancel flags by download id. A cancel arrives as a separate command and reaches
 * the transfer only through its flag.
 */
#include "src/cloud/download_to_file.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-stores/paths.hpp"
#include "src/cloud/cloud_errors.hpp"
#include "src/cloud/downloads_folder.hpp"
#include "src/cloud/file_names.hpp"
#include "src/cloud/stream_urls.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/opener.hpp"
#include "src/app/path_text.hpp"

namespace novra::app::cloud {

namespace {

std::unexpected<core::ApiError> invalid(std::string_view m) {
  return std::unexpected(core::api_error_invalid_argument(m));
}

std::mutex& reserved_mutex() {
  static std::mutex m;
  return m;
}
// Paths handed out by unique_download_path and not yet released. A destination need not exist on
// disk while its download runs, so looking at the disk alone could give two downloads the same
// name.
std::set<std::filesystem::path>& reserved_download_paths() {
  static std::set<std::filesystem::path> paths;  // guarded by reserved_mutex()
  return paths;
}

std::mutex& cancel_mutex() {
  static std::mutex m;
  return m;
}
// The flags are held by shared pointer, so a transfer can go on reading its own flag after the
// entry here is erased or replaced.
std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>& download_cancel_flags() {
  static std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> flags;  // guarded by cancel_mutex()
  return flags;
}

// Takes one UTF-8 sequence, or a lone byte where no sequence starts. Control characters, path
// separators and the punctuation Windows forbids in file names are matched, so "a/b:c" ends up as
// "a_b_c".
bool replaced_char(std::string_view ch) {
  if (ch.size() == 1) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (c < 0x20 || c == 0x7F) return true;
    return std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
  }
  // U+0080 to U+009F.
  return ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

}  // namespace

// The result carries the path and hash that came out of the parser, not the caller's text, so
// later steps work with the parsed form.
std::expected<StoredFileRef, core::ApiError> stored_file_check(std::string_view company_id, std::string_view bucket,
                                                               std::string_view path, std::string_view sha256,
                                                               std::uint64_t size) {
  // The bucket decides both the chip argument for the path parser and the size limit: 2 GiB for
  // plugin-files, 3 GiB for flow-files. Another bucket name is refused before the path is looked
  // at.
  std::optional<std::string_view> chip;
  std::uint64_t limit = 0;
  if (bucket == "plugin-files") {
    chip = "*";
    limit = 2147483648ull;
  } else if (bucket == "flow-files") {
    limit = 3221225472ull;
  } else {
    return invalid("cloud: not a file bucket");
  }
  CompanyFilePath parsed = TRY(parse_company_file_path(company_id, chip, path));
  // Only the caller's hash is trimmed and lowercased. The parsed one is compared as it stands.
  if (core::ascii_lower(core::unicode_trim(sha256)) != parsed.hash) return invalid("file path does not match its hash");
  if (size > limit) return invalid("bad file size");
  return StoredFileRef{std::move(parsed.path), std::move(parsed.hash), std::string(bucket), size};
}

// Turns a name supplied by the page into one path component in three steps: replace, trim,
// shorten. " ..a/b.txt. " becomes " ..a_b.txt. ", then "a_b.txt".
std::string safe_download_name(std::string_view name) {
  std::string replaced;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = core::utf8_sequence_length(name.substr(i));
    // A length of zero would leave i in place and loop forever, so such a byte is taken alone.
    if (n == 0) n = 1;
    std::string_view ch = name.substr(i, n);
    if (replaced_char(ch))
      replaced += '_';
    else
      replaced += ch;
    i += n;
  }
  // Leading dots would hide the file on Unix, and Windows drops trailing dots and spaces. A name
  // made only of dots, such as "..", is empty after this and ends as "download", so it cannot lead
  // to the parent folder.
  std::string_view s = core::unicode_trim(replaced);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  // The limit counts characters, not bytes, and cut moves by whole sequences, so a multi-byte
  // character is not split.
  std::size_t chars = 0, cut = 0;
  while (cut < s.size() && chars < kDownloadNameMaxChars) {
    std::size_t n = core::utf8_sequence_length(s.substr(cut));
    cut += n == 0 ? 1 : n;
    ++chars;
  }
  std::string out(s.substr(0, cut));
  if (core::unicode_trim(out).empty()) return "download";
  return out;
}

DownloadPathClaim::~DownloadPathClaim() { release(); }

// Clearing the path makes a second release do nothing. Otherwise the destructor, running after an
// explicit release, could drop a claim that another download has since made on the same path.
void DownloadPathClaim::release() {
  if (!path_.empty()) release_download_path(path_);
  path_.clear();
}

// One lock covers the search and the insert, so two simultaneous calls cannot both find the same
// name free. release_download_path takes the same non-recursive mutex and must not be called from
// in here.
DownloadPathClaim unique_download_path(const std::filesystem::path& folder, const std::string& name) {
  std::lock_guard lock(reserved_mutex());
  auto& claimed = reserved_download_paths();
  // symlink_status does not follow links, so a link whose target is gone still counts as taken.
  auto is_free = [&](const std::filesystem::path& p) {
    std::error_code ec;
    bool there = std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
    return !there && !claimed.contains(p);
  };
  std::filesystem::path chosen = folder / name;
  if (!is_free(chosen)) {
    // The number goes before the last extension: "report.pdf" gives "report (1).pdf" and
    // "a.tar.gz" gives "a.tar (1).gz". A dot in first place starts no extension.
    std::size_t dot = name.rfind('.');
    std::string stem = name, ext;
    if (dot != std::string::npos && dot != 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
    for (int n = 1; n <= 999; ++n) {
      std::filesystem::path candidate = folder / fmt::format("{} ({}){}", stem, n, ext);
      if (is_free(candidate)) {
        chosen = candidate;
        break;
      }
    }
  }
  claimed.insert(chosen);
  return DownloadPathClaim(chosen);
}

void release_download_path(const std::filesystem::path& path) {
  std::lock_guard lock(reserved_mutex());
  reserved_download_paths().erase(path);
}

// An id with no entry is ignored, since the download may have ended before the cancel arrived.
void cloud_download_cancel(const std::string& id) {
  std::lock_guard lock(cancel_mutex());
  auto& flags = download_cancel_flags();
  if (auto it = flags.find(id); it != flags.end()) it->second->store(true);
}

DownloadPlaces default_download_places() {
  std::filesystem::path open = stores::open_files_dir();
  return DownloadPlaces{open, open / "parts", downloads_folder()};
}

std::expected<std::optional<std::filesystem::path>, core::ApiError> cloud_download_to_file_task(
    CloudContext& cloud, AppHandle& app, const SaveFileDialog* dialog, const DownloadPlaces& places,
    DownloadToFileRequest request, DownloadTiming timing) {
  std::string name = safe_download_name(request.name);
  std::filesystem::path destination;
  // Lives until this function returns, so a name picked in the Downloads folder stays reserved for
  // the whole transfer and is released on every way out. On the other two branches it stays empty.
  DownloadPathClaim claim;
  if (request.open) {
    // The folder is named by the first 16 digits of the hash, so files with the same name but
    // different content can sit side by side and keep their names.
    std::filesystem::path folder = places.open_files / request.file.sha256.substr(0, 16);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    destination = folder / name;
  } else if (request.ask != false) {
    // Reached when ask is true or absent: an empty optional compares unequal to false, so only an
    // explicit false skips the dialog.
    if (!dialog || !dialog->show)
      return std::unexpected(core::api_error_internal("save dialog: not available", std::nullopt));
    auto chosen = dialog->show(name, places.downloads);
    if (!chosen) return std::unexpected(core::api_error_internal(chosen.error().text, std::nullopt));
    // The user cancelled. This is a success without a path, which the command answers as null.
    if (!*chosen || (*chosen)->empty()) return std::optional<std::filesystem::path>();
    destination = **chosen;
  } else {
    if (!places.downloads) return std::unexpected(api_error_internal_msg("no Downloads folder"));
    // A new account may not have its Downloads folder yet.
    std::error_code ec;
    std::filesystem::create_directories(*places.downloads, ec);
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    claim = unique_download_path(*places.downloads, name);
    destination = claim.path();
  }

  // Registered before the transfer starts, so a cancel can find it from the first moment. A reused
  // id gets a fresh flag, and an earlier cancel does not carry over.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(cancel_mutex());
    download_cancel_flags().insert_or_assign(request.id, flag);
  }
  DownloadJob job;
  job.cloud = &cloud;
  job.file = request.file;
  job.destination = destination;
  job.cancel = flag;
  job.progress = request.progress;
  job.verify = request.open;
  job.parts_dir = places.parts;
  job.timing = std::move(timing);
  std::expected<void, core::ApiError> outcome;
  // An exception is turned into an outcome here so that the erase below still runs and no stale
  // flag stays in the table.
  try {
    outcome = cloud_download_parts(std::move(job));
  } catch (const std::exception& e) {
    outcome = std::unexpected(core::api_error_internal(fmt::format("cloud task: {}", e.what())));
  }
  {
    std::lock_guard lock(cancel_mutex());
    download_cancel_flags().erase(request.id);
  }
  if (!outcome) return std::unexpected(std::move(outcome).error());

  if (request.open) {
    // The file is already on disk at this point. An error from the opener is reported, but the
    // file stays.
    if (!app.opener) return std::unexpected(core::api_error_internal("open: no opener"));
    auto opened = app.opener->open_path(destination);
    if (!opened) return std::unexpected(core::api_error_internal(fmt::format("open: {}", opened.error().text)));
  }
  return std::optional<std::filesystem::path>(destination);
}

// The download body is busy through the dialog and the whole transfer, so it runs as
// async_blocking. The cancel only sets a flag and runs sync.
void register_cloud_download_commands(CommandTable& table) {
  table.add(CommandDef{.name = "cloud_file_stream_url",
                       .args = {{"orgId", ArgKind::text},
                                {"bucket", ArgKind::text},
                                {"path", ArgKind::text},
                                {"sha256", ArgKind::text},
                                {"size", ArgKind::number},
                                {"mime", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         std::shared_ptr<CloudContext> cloud =
                             c.app().state ? c.app().state->get<CloudContext>() : nullptr;
                         if (!cloud) return std::unexpected(Failure(core::api_error_internal("cloud task: no cloud context")));
                         auto url = cloud_file_stream_url(
                             *cloud, StreamFileArgs{c.get<std::string>("orgId"), c.get<std::string>("bucket"),
                                                    c.get<std::string>("path"), c.get<std::string>("sha256"),
                                                    c.get<std::uint64_t>("size"), c.get<std::string>("mime")});
                         if (!url) return std::unexpected(Failure(url.error()));
                         return reply_json(*url);
                       }});
  table.add(CommandDef{.name = "cloud_download_cancel",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         cloud_download_cancel(c.get<std::string>("id"));
                         return Reply::null();
                       }});
  table.add(CommandDef{
      .name = "cloud_download_to_file",
      .args = {{"id", ArgKind::text},
               {"orgId", ArgKind::text},
               {"bucket", ArgKind::text},
               {"path", ArgKind::text},
               {"sha256", ArgKind::text},
               {"size", ArgKind::number},
               {"name", ArgKind::text},
               {"open", ArgKind::boolean},
               {"ask", ArgKind::boolean, true},
               {"onProgress", ArgKind::channel}},
      .runs = Runs::async_blocking,
      .body = [](CommandCall& c) -> CommandResult {
        try {
          auto file = stored_file_check(c.get<std::string>("orgId"), c.get<std::string>("bucket"),
                                        c.get<std::string>("path"), c.get<std::string>("sha256"),
                                        c.get<std::uint64_t>("size"));
          if (!file) return std::unexpected(Failure(file.error()));
          // The task gets a plain reference, so this shared pointer must be held until it returns.
          std::shared_ptr<CloudContext> cloud = c.app().state ? c.app().state->get<CloudContext>() : nullptr;
          if (!cloud) return std::unexpected(Failure(core::api_error_internal("cloud task: no cloud context")));
          // The state is known to be present because the context was found in it. A missing dialog
          // is passed on as null and matters only if the task has to ask.
          std::shared_ptr<SaveFileDialog> dialog = c.app().state->get<SaveFileDialog>();
          DownloadToFileRequest request{c.get<std::string>("id"), std::move(*file),           c.get<std::string>("name"),
                                        c.get<bool>("open"),      c.opt<bool>("ask"),          c.get<shell::Channel>("onProgress")};
          auto done = cloud_download_to_file_task(*cloud, c.app(), dialog.get(), default_download_places(),
                                                  std::move(request));
          if (!done) return std::unexpected(Failure(done.error()));
          if (!*done) return Reply::null();
          return reply_json(path_text(**done));
        } catch (const std::exception& e) {
          return std::unexpected(Failure(core::api_error_internal(std::string("cloud task: ") + e.what())));
        }
      }});
}

}  // namespace novra::app::cloud
