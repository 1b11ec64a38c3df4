/*
 * Unpacks gzip-compressed tar packages from memory and installs them as version folders through a
 * staging folder. An installation checks the names and the digest first, unpacks into staging,
 * compares the manifest found there with what the caller asked for, and only then renames staging
 * into place. After the swap it writes the `current` pointer and prunes older versions, in that
 * order. Up to the swap a failure goes back through one cleanup path, so a chip folder's earlier
 * content stays usable. Removal and the clearing of leftover staging folders work on the same
 * folder layout.
 */
#include "novra-plugins/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "novra-assets/tar/unpack_limits.hpp"
#include "novra-core/base64.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/version.hpp"
#include "platform/atomic_write.hpp"
#include "platform/unique_fd.hpp"
#include "platform/sha256.hpp"

namespace novra::plugins {
namespace fs = std::filesystem;
namespace {

struct ArchiveCloser {
  // unique_ptr calls this on every early return, so the readers below need no cleanup of their
  // own.
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The reader works on `package` in place, so the span must outlive the returned pointer.
// libarchive also reads a tar without any compression, whatever filters are enabled here; the
// callers therefore check the filter code themselves.
std::expected<ArchivePtr, InstallError> open_package(std::span<const std::uint8_t> package) {
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(InstallError::extract(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable archive"));
  return a;
}

// The entry's path under the rules of packages: nothing when it must be skipped.
std::optional<std::vector<std::string>> entry_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  // Ends one component. Empty and "." components vanish, ".." refuses the whole path: "/./a//b"
  // gives "a" and "b", while "a/../b" gives nothing, even though it would stay inside the folder.
  auto flush = [&]() -> bool {
    if (current == "..") return false;
    if (!current.empty() && current != ".") parts.push_back(current);
    current.clear();
    return true;
  };
  for (char c : path) {
    if (c == '/') {
      if (!flush()) return std::nullopt;
    } else {
      current.push_back(c);
    }
  }
  // The last component has no "/" behind it and is flushed here. A path with no components left,
  // such as "./", names the target folder itself and is skipped.
  if (!flush() || parts.empty()) return std::nullopt;
  return parts;
}

// symlink_status() does not follow links, so a link to a folder is not plain, and neither is a
// path whose status can't be read. The cleanups rely on this to stay within the chip folders.
bool is_plain_directory(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

std::string name_text(const fs::path& p) { return core::utf8_lossy(p.filename().native()); }

// A missing path is no error for remove_all(), so callers need not test for it first. A link is
// removed itself, not what it points to.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::expected<std::string, PluginError> read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(PluginError{std::strerror(errno)});
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (!core::valid_utf8(text)) return std::unexpected(PluginError{"stream did not contain valid UTF-8"});
  return text;
}

// The manifest members an installation checks; install_plugin_package() compares them with its
// arguments and the unpacked files.
struct StagedManifest {
  std::uint32_t schemaVersion = 0;
  std::string id, version, ui;
};

core::json::Result<StagedManifest> read_staged(core::json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"schemaVersion", "id", "version", "entry"};
  static constexpr std::string_view kEntry[] = {"ui"};
  auto r = TRY(core::json::Record::open(v, "StagedManifest", kFields));
  StagedManifest m;
  m.schemaVersion = TRY(r.required<std::uint32_t>("schemaVersion"));
  m.id = TRY(r.required<std::string>("id"));
  m.version = TRY(r.required<std::string>("version"));
  // `entry` is an object of its own, so it gets a nested record; a failure inside it fails the
  // whole manifest.
  m.ui = TRY(r.required_with("entry", [](core::json::ValueRef e) -> core::json::Result<std::string> {
    auto er = TRY(core::json::Record::open(e, "StagedEntry", kEntry));
    return er.required<std::string>("ui");
  }));
  return m;
}

void prune_versions(const fs::path& chip, std::string_view installed) {
  std::error_code ec;
  fs::directory_iterator it(chip, ec), end;
  if (ec) return;
  std::vector<std::pair<Version, fs::path>> candidates;
  for (; it != end; it.increment(ec)) {
    if (!is_plain_directory(it->path())) continue;
    std::string name = name_text(it->path());
    // Staging folders of any version go, not just the installed one's, so this must run after the
    // caller's own staging folder has been renamed.
    if (name.ends_with(".staging")) {
      remove_quietly(it->path());
      continue;
    }
    if (name == installed) continue;
    if (auto v = parse_version(name)) candidates.emplace_back(*v, it->path());
  }
  // Newest first, so index 0 is the version to keep and the removal starts at 1. With no candidate
  // or a single one the loop does nothing.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 1; i < candidates.size(); ++i) remove_quietly(candidates[i].second);
}

}  // namespace

std::string fmt_install_error(const InstallError& e) {
  switch (e.kind) {
    case InstallError::Kind::Sha256Mismatch: return "sha256 mismatch: expected " + e.text + ", got " + e.computed;
    case InstallError::Kind::Extract: return "extract failed: " + e.text;
    case InstallError::Kind::Invalid: return "package invalid: " + e.text;
    case InstallError::Kind::Io: return "io error: " + e.text;
    case InstallError::Kind::SigningKeyInvalid: return "chip signing key is invalid: " + e.text;
    case InstallError::Kind::SignatureUnreadable: return "chip signature is unreadable: " + e.text;
    case InstallError::Kind::SignatureMismatch: return "chip signature does not match \xE2\x80\x94 refusing to install";
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return e.text;
}

bool digest_matches(std::string_view expected, std::string_view computed) {
  return expected.size() == computed.size() && core::ascii_lower(expected) == core::ascii_lower(computed);
}

std::expected<std::string, PluginError> decode_base64_utf8(std::string_view text) {
  auto decoded = core::base64_decode(core::unicode_trim(text));
  if (!decoded) return std::unexpected(PluginError{"invalid Base64 text"});
  std::string out = std::move(*decoded);
  // Base64 can carry any bytes, so the check has to come after the decoding.
  if (!core::valid_utf8(out)) return std::unexpected(PluginError{"decoded text is not valid UTF-8"});
  return out;
}

bool plain_folder_name(std::string_view name) {
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<void, InstallError> unpack_chip_package(std::span<const std::uint8_t> package, const fs::path& folder,
                                                      const assets::tar::UnpackLimits& limits) {
  auto a = TRY(open_package(package));
  // One budget spans all entries, so many small files count together like one large file.
  assets::tar::UnpackBudget budget(limits, package.size());
  // Folder entries are only collected here and made after the files, which create the parents they
  // need themselves.
  std::vector<fs::path> folders;
  bool checked_filter = false;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable header; any other result ends the unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(InstallError::extract(archive_error_string(a.get())));
    // The filter belongs to the stream, not to an entry, so one look at the first header is
    // enough, and it comes before anything is written.
    if (!checked_filter) {
      checked_filter = true;
      if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected(InstallError::extract("the package is not a gzip stream"));
    }
    const char* raw = archive_entry_pathname(entry);
    auto parts = entry_components(raw ? raw : "");
    // The data of a skipped entry needs no reading: the next header call moves past it.
    if (!parts) continue;
    fs::path rel;
    for (const auto& p : *parts) rel /= p;
    const mode_t type = archive_entry_filetype(entry);
    // A hard link can carry the file type of a regular file, so its link target is tested apart
    // from the type. Without this refusal a later entry could be written through a link to a place
    // outside `folder`.
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK)
      return std::unexpected(InstallError::extract(fmt::format("{} is a link; packages hold only files and folders", rel.string())));
    if (type == AE_IFDIR) {
      folders.push_back(rel);
      continue;
    }
    if (type != AE_IFREG)
      return std::unexpected(InstallError::extract(fmt::format("{} is not a regular file or folder", rel.string())));
    if (!budget.start_file(archive_entry_size(entry))) return std::unexpected(InstallError::extract(budget.refusal()));
    fs::path target = folder / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(InstallError::extract(fmt::format("{}: {}", rel.string(), ec.message())));
    // O_TRUNC lets a later entry of the same name replace an earlier one, and O_NOFOLLOW refuses a
    // link in the last component. The mode is fixed, so permissions stored in the archive have no
    // effect.
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(InstallError::extract(fmt::format("{}: {}", rel.string(), std::strerror(errno))));
    const void* buf;
    size_t size;
    la_int64_t offset;
    while ((r = archive_read_data_block(a.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      // start_file() went by the size in the header; this goes by where the data really ends. A
      // block of 10240 bytes at offset 65536 reaches 75776.
      if (!budget.reach(offset + static_cast<la_int64_t>(size))) return std::unexpected(InstallError::extract(budget.refusal()));
      // Blocks of a sparse file may leave gaps between them, so each is written at its own offset
      // rather than after the previous one.
      if (::lseek(out.get(), offset, SEEK_SET) < 0)
        return std::unexpected(InstallError::extract(fmt::format("{}: {}", rel.string(), std::strerror(errno))));
      const char* p = static_cast<const char*>(buf);
      // write() may take only part of the block, so the pointer and the rest move on by what was
      // written. An interrupted call is repeated unchanged; a result of 0 ends the unpacking, as
      // the loop could otherwise spin.
      while (size > 0) {
        ssize_t n = ::write(out.get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(InstallError::extract(fmt::format("{}: {}", rel.string(), std::strerror(errno))));
        p += n;
        size -= static_cast<std::size_t>(n);
      }
    }
    // The loop also ends on a warning or an error; only the end of the entry's data counts as
    // success.
    if (r != ARCHIVE_EOF) return std::unexpected(InstallError::extract(archive_error_string(a.get())));
  }
  // An archive without entries never reaches the check in the loop and is held to the same rule
  // here.
  if (!checked_filter && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    return std::unexpected(InstallError::extract("the package is not a gzip stream"));
  // In descending order "a/b" comes before "a": the deeper folder creates its parents, and the
  // later entry finds its folder already there, which is no error.
  std::sort(folders.begin(), folders.end(), [](const fs::path& x, const fs::path& y) { return x.native() > y.native(); });
  for (const auto& rel : folders) {
    std::error_code ec;
    fs::create_directories(folder / rel, ec);
    if (ec) return std::unexpected(InstallError::extract(fmt::format("{}: {}", rel.string(), ec.message())));
  }
  return {};
}

// Returns at the first match, so entries behind the manifest are neither read nor checked.
std::expected<std::string, InstallError> read_package_manifest(std::span<const std::uint8_t> package,
                                                               const assets::tar::UnpackLimits& limits) {
  auto a = TRY(open_package(package));
  assets::tar::UnpackBudget budget(limits, package.size());
  archive_entry* entry = nullptr;
  bool checked_filter = false;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    // The same refusal as the unpacking gives, before anything is written.
    if (!checked_filter && (r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF)) {
      checked_filter = true;
      if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected(InstallError::extract("the package is not a gzip stream"));
    }
    // The archive itself was readable, hence Invalid and not Extract.
    if (r == ARCHIVE_EOF) return std::unexpected(InstallError::invalid("no manifest.json in archive"));
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(InstallError::extract(archive_error_string(a.get())));
    // Every entry counts from the first byte: the next header lies past this
    // entry's data, which reading on decompresses whether or not it is kept.
    if (!budget.start_file(archive_entry_size(entry))) return std::unexpected(InstallError::extract(budget.refusal()));
    const char* path = archive_entry_pathname(entry);
    // Read as the unpacking places it: "./manifest.json" and "/manifest.json" land as "manifest.json".
    const auto parts = path ? entry_components(path) : std::nullopt;
    // Only the top level counts: "sub/manifest.json" has two components and is passed over.
    if (!parts || parts->size() != 1 || parts->front() != "manifest.json") continue;
    std::string text;
    char buf[16384];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    // 0 is the end of the entry; a negative count is a read error, and the text gathered so far is
    // discarded.
    if (n < 0) return std::unexpected(InstallError::extract(archive_error_string(a.get())));
    return text;
  }
}

std::expected<fs::path, InstallError> install_plugin_package(const fs::path& root, std::string_view id,
                                                             std::string_view version, std::string_view expected_digest,
                                                             std::span<const std::uint8_t> package) {
  // Both names become path components below, so they are checked before any path is built: a ".."
  // or a "/" could lead out of `root`.
  if (!plain_folder_name(id) || !plain_folder_name(version))
    return std::unexpected(InstallError::invalid("chip id and version must be plain folder names"));
  std::string computed = platform::sha256_hex(package);
  // The digest covers the compressed package, so a mismatch is found before anything is unpacked
  // or any folder touched.
  if (!digest_matches(expected_digest, computed))
    return std::unexpected(InstallError{InstallError::Kind::Sha256Mismatch, std::string(expected_digest), computed});
  const fs::path chip = root / std::string(id);
  const fs::path staging = chip / (std::string(version) + ".staging");
  const fs::path target = chip / std::string(version);
  // What an interrupted installation left would otherwise mix with the new files.
  remove_quietly(staging);
  std::error_code ec;
  // Must be read before the next line, which creates the chip folder along with the staging
  // folder.
  const bool chip_existed = fs::symlink_status(chip, ec).type() != fs::file_type::not_found;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(InstallError::io(ec.message()));

  // A failed installation leaves what was there before, and no chip folder
  // that it made (unless another installation has put something there since).
  auto abandon = [&](InstallError e) -> std::expected<fs::path, InstallError> {
    remove_quietly(staging);
    std::error_code ignored;
    // remove(), unlike remove_all(), fails on a folder that is not empty, which is what spares
    // another installation's files.
    if (!chip_existed) fs::remove(chip, ignored);
    return std::unexpected(std::move(e));
  };
  if (auto unpacked = unpack_chip_package(package, staging); !unpacked) return abandon(unpacked.error());
  // Read back from the staging folder, so the text checked is that of the file about to be
  // installed.
  auto text = read_text_file(staging / "manifest.json");
  if (!text) return abandon(InstallError::invalid("manifest.json unreadable: " + text.error().text));
  auto manifest = core::json::read_text(std::move(*text), read_staged);
  if (!manifest) return abandon(InstallError::invalid("manifest.json invalid: " + manifest.error().text()));
  if (manifest->schemaVersion != 1) return abandon(InstallError::invalid(fmt::format("unsupported schemaVersion {}", manifest->schemaVersion)));
  // The folders are named after the caller's id and version; a package that names others would sit
  // under a wrong name.
  if (manifest->id != id) return abandon(InstallError::invalid(fmt::format("manifest id {} != {}", manifest->id, id)));
  if (manifest->version != version)
    return abandon(InstallError::invalid(fmt::format("manifest version {} != {}", manifest->version, version)));
  struct stat st;
  // An empty `ui` leads to the staging folder itself, which is not a regular file, and is refused
  // as well.
  if (::stat((staging / manifest->ui).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return abandon(InstallError::invalid(fmt::format("UI entry {} missing", manifest->ui)));

  // An earlier installation of this version is moved aside, not deleted, so
  // that it can be put back when the swap fails.
  fs::path aside;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    // Inside the chip folder, so the rename stays within one directory; the process id keeps two
    // processes apart. Version 1.2.0 in process 4711 gives ".1.2.0.previous-4711".
    aside = chip / fmt::format(".{}.previous-{}", version, ::getpid());
    remove_quietly(aside);
    fs::rename(target, aside, ec);
    if (ec) return abandon(InstallError::io(ec.message()));
  }
  // A rename within one folder, so the version folder appears complete or not at all. The old one
  // had to make way first: a rename onto a folder that is not empty fails.
  fs::rename(staging, target, ec);
  if (ec) {
    if (!aside.empty()) {
      std::error_code back;
      fs::rename(aside, target, back);
    }
    return abandon(InstallError::io(ec.message()));
  }
  // Only now is the old copy no longer needed for putting back.
  if (!aside.empty()) remove_quietly(aside);

  // Written once the version folder is in place, so the pointer does not name a folder still being
  // unpacked, and before older versions are pruned.
  core::json::Writer pointer(core::json::Style::Compact);
  pointer.begin_object().member("version", version).end_object();
  if (auto text_out = std::move(pointer).finish()) (void)platform::write_file_atomic(chip / "current", *text_out);
  prune_versions(chip, version);
  return target;
}

std::expected<void, InstallError> remove_plugin_dir(const fs::path& root, std::string_view id) {
  // An empty id would join to `root` itself, and remove_all() would then take every chip.
  if (!plain_folder_name(id)) return std::unexpected(InstallError::invalid("chip id must be a plain folder name"));
  const fs::path chip = root / std::string(id);
  std::error_code ec;
  // Removing a chip that isn't there succeeds, so the call can be repeated.
  if (fs::symlink_status(chip, ec).type() == fs::file_type::not_found) return {};
  fs::remove_all(chip, ec);
  if (ec) return std::unexpected(InstallError::io(ec.message()));
  return {};
}

// Must not run beside an installation, whose staging folder it would delete. A missing root sets
// `ec`, and the loop is not entered.
void plugins_cleanup_staging(const fs::path& root) {
  remove_quietly(root / ".tmp");
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_plain_directory(it->path())) continue;
    std::error_code sub_ec;
    fs::directory_iterator sub(it->path(), sub_ec);
    // Collected first and removed after the walk, so the folder does not change under its own
    // iterator.
    std::vector<fs::path> doomed;
    for (; !sub_ec && sub != end; sub.increment(sub_ec))
      if (is_plain_directory(sub->path()) && name_text(sub->path()).ends_with(".staging")) doomed.push_back(sub->path());
    for (const auto& p : doomed) remove_quietly(p);
  }
}

}  // namespace novra::plugins
