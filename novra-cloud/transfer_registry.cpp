/*
 * Keeps downloads that run at the same time from colliding. A claim picks a destination and
 * records it in one locked step, and the returned object hands the path back through
 * DownloadClaims when it is destroyed or assigned over, so the registry must outlive its claims.
 * Cancelling only stores true in a shared flag.
 */
#include "novra-cloud/transfer_registry.hpp"

#include <system_error>

#include <fmt/format.h>

namespace novra::cloud {

std::shared_ptr<std::mutex> DownloadTurns::lock_for(const std::string& hash) {
  std::lock_guard lock(mutex_);
  // Copies are handed out only under mutex_, so a count of 1 means that the map alone holds the
  // entry and no download uses or waits on it.
  std::erase_if(locks_, [](const auto& e) { return e.second.use_count() == 1; });
  auto& entry = locks_[hash];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

void DownloadPathClaim::release() {
  if (owner_ && !path_.empty()) owner_->release(path_);
  owner_ = nullptr;
  path_.clear();
}

DownloadPathClaim DownloadClaims::claim(const std::filesystem::path& folder, const std::string& name) {
  std::lock_guard lock(paths_mutex_);
  auto is_free = [&](const std::filesystem::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    bool there = std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
    return !there && !paths_.contains(p);
  };
  std::filesystem::path chosen = folder / name;
  if (!is_free(chosen)) {
    std::size_t dot = name.rfind('.');
    std::string stem = name, ext;
    // Only the last dot splits: "a.tar.gz" becomes "a.tar (1).gz". A leading dot is no extension,
    // so ".env" becomes ".env (1)".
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
  paths_.insert(chosen);
  return DownloadPathClaim(*this, chosen);
}

void DownloadClaims::release(const std::filesystem::path& path) {
  std::lock_guard lock(paths_mutex_);
  paths_.erase(path);
}

void DownloadClaims::track(const std::string& id, std::shared_ptr<std::atomic<bool>> flag) {
  std::lock_guard lock(flags_mutex_);
  flags_.insert_or_assign(id, std::move(flag));
}

void DownloadClaims::forget(const std::string& id) {
  std::lock_guard lock(flags_mutex_);
  flags_.erase(id);
}

void DownloadClaims::cancel(const std::string& id) {
  std::lock_guard lock(flags_mutex_);
  if (auto it = flags_.find(id); it != flags_.end()) it->second->store(true);
}

}  // namespace novra::cloud
