#pragma once
// What the running transfers of one cloud context share: the turn of each
// file's part file, the destinations that running downloads have claimed and
// the cancel flags of running downloads, each behind its own lock. The cloud
// context owns one of each.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace novra::cloud {

// Downloads of one hash take turns on its part file.
class DownloadTurns {
 public:
  std::shared_ptr<std::mutex> lock_for(const std::string& hash);

 private:
  std::mutex mutex_;  // guards locks_
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

class DownloadClaims;

// A path that neither existed nor was claimed by another running download
// when it was claimed; held until the claim ends.
class DownloadPathClaim {
 public:
  DownloadPathClaim() = default;
  DownloadPathClaim(DownloadClaims& owner, std::filesystem::path path) : owner_(&owner), path_(std::move(path)) {}
  ~DownloadPathClaim() { release(); }
  DownloadPathClaim(DownloadPathClaim&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), path_(std::exchange(other.path_, {})) {}
  DownloadPathClaim& operator=(DownloadPathClaim&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  void release();
  DownloadClaims* owner_ = nullptr;
  std::filesystem::path path_;
};

class DownloadClaims {
 public:
  // `name` in `folder`, else "<stem> (n)<ext>" for the first free n up to 999.
  DownloadPathClaim claim(const std::filesystem::path& folder, const std::string& name);
  void release(const std::filesystem::path& path);

  // The flag of a running download under the caller's id; a later download
  // of the same id replaces it.
  void track(const std::string& id, std::shared_ptr<std::atomic<bool>> flag);
  void forget(const std::string& id);
  // Sets the flag of a running download; an unknown id changes nothing.
  void cancel(const std::string& id);

 private:
  std::mutex paths_mutex_;  // guards paths_
  std::set<std::filesystem::path> paths_;
  std::mutex flags_mutex_;  // guards flags_
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> flags_;
};

}  // namespace novra::cloud
