/*
 * Copies files into a fresh folder of the scope's inbox and asks for a scan. The inbox is created
 * and registered as a root first, since the copies become assets through a scan of the scope's
 * roots. A failure to prepare a folder ends the import with an error, while a file that cannot be
 * copied is listed as skipped and the loop goes on. If nothing was copied, the new folder is
 * removed again and no scan is asked for.
 */
#include "novra-vault/vault_import.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "novra-assets/extensions.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/vault_roots.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace {

namespace fs = std::filesystem;
using core::ApiError;
using core::ApiErrorCode;

// Lower case and without the dot, the form import_base_name brings each extension to before it
// compares.
constexpr std::array<std::string_view, 5> kModelExts = {"glb", "gltf", "obj", "fbx", "stl"};

std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

ApiError io_error(std::string_view context, const std::error_code& ec) {
  return core::api_error_io(fmt::format("{}{}", context, os_text(ec)), std::nullopt);
}

// Without the leading dot; empty when there is none.
std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// The first of `name`, `name-2`, `name-3`, ... that `taken` refuses.
template <typename Taken>
std::string first_free(const std::string& name, Taken taken) {
  if (!taken(name)) return name;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (!taken(candidate)) return candidate;
  }
}

// Roots are compared as text, so the inbox is recognised by the exact string stored when it was
// added. The lock is given up before a root is added, because both functions called for that take
// it themselves.
std::expected<void, ApiError> ensure_inbox_root(VaultService& vault, const std::string& scope, const fs::path& inbox) {
  std::string text = core::utf8_lossy(inbox.native());
  bool is_root = false;
  bool has_library = false;
  {
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    for (const stores::VaultRoot& r : catalog->value.roots) is_root = is_root || r.path == text;
    has_library = stores::find_library_root(catalog->value.roots) != nullptr;
  }
  if (is_root) return {};
  // A scope without a library gets the inbox as its library root; otherwise the inbox joins as a
  // content root and the existing library stays.
  TRY(has_library ? add_content_root(vault, scope, text) : set_scope_library_root(vault, scope, text));
  vault.start_sync(scope);
  return {};
}

}  // namespace

void write_json(core::json::Writer& w, const ImportFilesResult& r) {
  w.begin_object()
      .member("copied", r.copied)
      .member("skipped", r.skipped)
      .member("folder", r.folder)
      .member("separate", r.separate)
      .end_object();
}

// For {"/a/wood.png", "/a/Chair.FBX"} the result is "Chair": the extension is lowered before the
// comparison, so the model wins over the first path.
std::string import_base_name(const std::vector<std::string>& paths) {
  if (paths.empty()) return "import-" + core::new_uuid_string();
  const std::string* chosen = &paths.front();
  for (const std::string& p : paths) {
    std::string ext = core::ascii_lower(extension_of(fs::path(p)));
    if (std::find(kModelExts.begin(), kModelExts.end(), ext) != kModelExts.end()) {
      chosen = &p;
      break;
    }
  }
  std::string stem = fs::path(*chosen).stem().string();
  if (!core::valid_utf8(stem)) return "import-" + core::new_uuid_string();
  return stem;
}

std::expected<ImportFilesResult, ApiError> vault_import_files(VaultService& vault, const std::string& scope,
                                                              const std::vector<std::string>& paths, bool separate) {
  fs::path inbox = stores::plugins_data_dir() / scope / "inbox";
  std::error_code ec;
  // An inbox that is already there sets no error, so later imports pass through here as well.
  fs::create_directories(inbox, ec);
  if (ec) return std::unexpected(io_error("creating inbox: ", ec));
  TRY(ensure_inbox_root(vault, scope, inbox));

  ImportFilesResult result;
  result.separate = separate;
  result.folder = first_free(import_base_name(paths), [&](const std::string& name) {
    std::error_code probe;
    // symlink_status looks at the link itself, so a dangling link also counts as taken.
    return fs::exists(fs::symlink_status(inbox / name, probe));
  });
  fs::path folder = inbox / result.folder;
  // create_directory returns false without an error when the folder already exists, that is, when
  // someone made it after the probe above. That case is turned into file_exists so that two
  // imports do not share a folder.
  if (!fs::create_directory(folder, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(io_error("creating import folder: ", ec));
  }

  std::set<std::string> used_dirs;
  std::set<std::string> used_names;
  for (const std::string& source_text : paths) {
    fs::path source(source_text);
    std::string name = source.filename().string();
    // Paths that yield no usable file name are passed over without an entry in `skipped`, which
    // holds names.
    if (name.empty() || name == "." || name == ".." || !core::valid_utf8(name)) continue;
    std::string ext = extension_of(source);
    if (!assets::asset_ext_is_indexable(ext)) {
      result.skipped.push_back(name);
      continue;
    }
    std::string stem = source.stem().string();
    if (stem.empty() || !core::valid_utf8(stem)) stem = "file";
    fs::path target;
    // Separate imports give each file its own subfolder and keep its name: a/wood.png and
    // b/wood.png become wood/wood.png and wood-2/wood.png.
    if (separate) {
      std::string sub = first_free(stem, [&](const std::string& n) { return used_dirs.contains(n); });
      used_dirs.insert(sub);
      fs::create_directory(folder / sub, ec);
      if (ec) return std::unexpected(io_error("creating import folder: ", ec));
      target = folder / sub / name;
    } else {
      // In a shared folder the file name itself gets the counter, starting at 1: a second wood.png
      // becomes wood-1.png, a third wood-2.png. `used_names` holds just the files that were really
      // copied, so a failed copy does not take up a name.
      std::string chosen = name;
      for (std::uint64_t n = 1; used_names.contains(chosen); ++n) chosen = fmt::format("{}-{}.{}", stem, n, ext);
      target = folder / chosen;
    }
    // Without an overwrite option, copy_file reports an error if the target exists, and the file
    // then lands in `skipped`.
    fs::copy_file(source, target, ec);
    if (ec) {
      result.skipped.push_back(fmt::format("{} ({})", name, os_text(ec)));
      continue;
    }
    // The copy keeps the file's own modification time: the scan holds back
    // files changed moments ago, and a fresh stamp would keep every import
    // out of the scan this import asks for.
    std::error_code stamp_ec;
    auto mtime = fs::last_write_time(source, stamp_ec);
    // Failing to carry the time over is ignored: the copy itself is complete and still counts as
    // copied.
    if (!stamp_ec) fs::last_write_time(target, mtime, stamp_ec);
    std::string copied = target.filename().string();
    used_names.insert(copied);
    result.copied.push_back(std::move(copied));
  }

  if (!result.copied.empty()) {
    TRY(vault_scan_request(vault, scope, std::nullopt, false));
  } else {
    // In separate mode the folder may already hold empty subfolders from failed copies, hence
    // remove_all. Its error is ignored, as the result already tells that nothing was copied.
    fs::remove_all(folder, ec);
  }
  vault.changed();
  return result;
}

}  // namespace novra::vault
