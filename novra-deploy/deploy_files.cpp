/*
 * Holds the paths of the deployment folder and loads and saves the target list in it. Loading maps
 * the store's outcomes to a TargetList that has entries only when the file was read, and keeps the
 * reason otherwise. Saving writes a full temporary file, syncs it and renames it over the list, so
 * a reader sees either the old list or the new one. The save takes no lock itself: a caller must
 * hold deploy_files_lock() from load to save, or one change could overwrite another.
 */
#include "novra-deploy/deploy_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"

namespace novra::deploy {
namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// Must be called right after the failing call, because a later one such as close() may overwrite
// errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal arrived before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    // A write may take only part: 4096 of 10000 bytes leave 5904 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // list's name on incomplete content.
  if (::fsync(fd) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

fs::path deploy_dir() { return stores::data_root() / "server-deploy"; }
fs::path deploy_key_path() { return deploy_dir() / "id_ed25519"; }
fs::path deploy_public_key_path() { return fs::path(deploy_key_path().native() + ".pub"); }
fs::path deploy_known_hosts_path() { return deploy_dir() / "known_hosts"; }
fs::path deploy_targets_path() { return deploy_dir() / "targets.json"; }

TargetList deploy_targets_load(const std::function<void(std::string_view)>& warn) {
  const fs::path path = deploy_targets_path();
  auto loaded = stores::load_document(path, [](json::ValueRef v) { return json::read_list(v, read_deploy_target); });
  TargetList out;
  switch (loaded.state) {
    case stores::LoadState::loaded:
      out.targets = std::move(*loaded.value);
      break;
    case stores::LoadState::missing:
      break;
    case stores::LoadState::unreadable:
      out.unreadable = loaded.problem;
      if (warn) warn("the server list " + path.string() + " can't be read: " + loaded.problem);
      break;
    case stores::LoadState::quarantined:
      out.quarantined = loaded.problem;
      if (warn)
        warn("the server list " + path.string() + " was damaged (" + loaded.problem +
                    "); it was kept beside itself as targets.json.corrupt and the list starts empty");
      break;
  }
  return out;
}

std::expected<void, core::ApiError> deploy_targets_save(const std::vector<DeployTarget>& targets) {
  const fs::path dir = deploy_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  auto text = json::to_text(targets, json::Style::Pretty);
  if (!text) return std::unexpected(core::api_error_internal(text.error().text));
  // The temporary file sits in the same folder because a rename is atomic only within one file
  // system.
  const fs::path tmp = dir / "targets.json.tmp";
  if (auto written = write_all(tmp, *text); !written) return std::unexpected(core::api_error_from_io(written.error()));
  if (::rename(tmp.c_str(), deploy_targets_path().c_str()) != 0)
    return std::unexpected(core::api_error_from_io(last_error()));
  return {};
}

std::string deploy_targets_to_json(const std::vector<DeployTarget>& targets) {
  // Every field is text the strict readers accepted or the save cleaned, so
  // the compact form always serialises.
  return json::to_text(targets, json::Style::Compact).value_or("[]");
}

std::mutex& deploy_files_lock() {
  // One mutex for the whole process, created on first use. It isn't recursive, so a holder must
  // not lock it again.
  static std::mutex lock;
  return lock;
}

}  // namespace novra::deploy
