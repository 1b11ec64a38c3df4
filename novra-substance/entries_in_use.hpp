#pragma once
// The cook-cache entries that running cooks are using, so that an eviction
// started by another cook never removes the folder a cook is rendering into
// or reading its package from.
#include <filesystem>
#include <mutex>
#include <vector>

namespace novra::substance {

class SbsEntriesInUse {
 public:
  class Hold {
   public:
    Hold(SbsEntriesInUse& owner, std::filesystem::path entry);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SbsEntriesInUse& owner_;
    std::filesystem::path entry_;
  };

  // Every held entry (an entry held twice appears twice).
  std::vector<std::filesystem::path> snapshot() const;

 private:
  mutable std::mutex mutex_;  // guards held_
  std::vector<std::filesystem::path> held_;
};

}  // namespace novra::substance
