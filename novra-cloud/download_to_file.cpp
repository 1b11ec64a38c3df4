/*
 * Checks references to stored files and turns a download request into a file on disk.
 * stored_file_check builds a reference whose canonical path and hash agree; the task takes the
 * reference it is given without checking it again. The task cleans the proposed name, settles the
 * destination, registers a cancel flag under the request id, and hands everything to
 * cloud_download_parts on the calling thread. The flag is forgotten once the engine returns, and
 * the opener runs only after a successful download.
 */
#include "novra-cloud/download_to_file.hpp"

#include <exception>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-stores/paths.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/downloads_folder.hpp"
#include "novra-cloud/file_names.hpp"

namespace novra::cloud {

namespace {

std::unexpected<core::ApiError> invalid(std::string_view m) {
  return std::unexpected(core::api_error_invalid_argument(m));
}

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

// The bucket decides both the path shape and the size limit, and a size equal to the limit still
// passes. The result carries the path and hash as the parser normalised them, not the caller's
// spelling.
std::expected<StoredFileRef, core::ApiError> stored_file_check(std::string_view company_id, std::string_view bucket,
                                                               std::string_view path, std::string_view sha256,
                                                               std::uint64_t size) {
  std::optional<std::string_view> chip;
  std::uint64_t limit = 0;
  if (bucket == "plugin-files") {
    // Here the path must hold a chip segment, with any valid id; for flow-files chip stays empty,
    // so the path has none.
    chip = "*";
    limit = 2147483648ull;
  } else if (bucket == "flow-files") {
    limit = 3221225472ull;
  } else {
    return invalid("cloud: not a file bucket");
  }
  CompanyFilePath parsed = TRY(parse_company_file_path(company_id, chip, path));
  if (core::ascii_lower(core::unicode_trim(sha256)) != parsed.hash) return invalid("file path does not match its hash");
  if (size > limit) return invalid("bad file size");
  return StoredFileRef{std::move(parsed.path), std::move(parsed.hash), std::string(bucket), size};
}

std::string safe_download_name(std::string_view name) {
  std::string replaced;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = core::utf8_sequence_length(name.substr(i));
    // A malformed byte counts as one character, so the loop moves on and the byte is kept.
    if (n == 0) n = 1;
    std::string_view ch = name.substr(i, n);
    if (replaced_char(ch))
      replaced += '_';
    else
      replaced += ch;
    i += n;
  }
  // Trimming follows the replacement: " ..a/b?.txt. " becomes " ..a_b_.txt. " and ends as
  // "a_b_.txt".
  std::string_view s = core::unicode_trim(replaced);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  // The limit counts characters, not bytes, so the cut never splits a well-formed character, and
  // 120 two-byte characters keep all 240 bytes.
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

DownloadPlaces default_download_places() {
  std::filesystem::path open = stores::open_files_dir();
  return DownloadPlaces{open, open / "parts", downloads_folder()};
}

std::expected<std::optional<std::filesystem::path>, core::ApiError> cloud_download_to_file_task(
    CloudContext& cloud, const DownloadDesktop& desktop, const DownloadPlaces& places, DownloadToFileRequest request,
    DownloadTiming timing) {
  std::string name = safe_download_name(request.name);
  std::filesystem::path destination;
  DownloadPathClaim claim;
  if (request.open) {
    // Naming the folder after the first 16 hash digits lets a repeated open of the same content
    // reach the same destination, while another file of the same name gets its own folder.
    std::filesystem::path folder = places.open_files / request.file.sha256.substr(0, 16);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    // An unset ask counts as true, since an empty optional differs from false; only an explicit
    // false skips the dialog.
    destination = folder / name;
  } else if (request.ask != false) {
    if (!desktop.ask_save_path)
      return std::unexpected(core::api_error_internal("save dialog: not available", std::nullopt));
    std::optional<std::filesystem::path> chosen = TRY(desktop.ask_save_path(name, places.downloads));
    if (!chosen || chosen->empty()) return std::optional<std::filesystem::path>();
    destination = *chosen;
  } else {
    if (!places.downloads) return std::unexpected(api_error_internal_msg("no Downloads folder"));
    // A new account may not have its Downloads folder yet.
    std::error_code ec;
    std::filesystem::create_directories(*places.downloads, ec);
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    // The claim is declared outside the branches so that it lives until the task returns, past the
    // end of the download.
    claim = cloud.download_claims().claim(*places.downloads, name);
    destination = claim.path();
  }

  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The tracker and the job share this one flag, so setting it through the request id reaches the
  // running engine. It is registered before the engine starts.
  cloud.download_claims().track(request.id, flag);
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
  // An exception becomes an ordinary error here so that forget still runs; a return added between
  // track and forget would leave the id registered.
  try {
    outcome = cloud_download_parts(std::move(job));
  } catch (const std::exception& e) {
    outcome = std::unexpected(core::api_error_internal(fmt::format("cloud task: {}", e.what())));
  }
  cloud.download_claims().forget(request.id);
  if (!outcome) return novra::fail(std::move(outcome).error());

  if (request.open) {
    if (!desktop.open) return std::unexpected(core::api_error_internal("open: no opener"));
    TRY(desktop.open(destination));
  }
  return std::optional<std::filesystem::path>(destination);
}

}  // namespace novra::cloud
