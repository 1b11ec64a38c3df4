#pragma once
// How much an archive may unpack to. A few megabytes of gzip can hold
// gigabytes of zeros, so unpacking is bounded by a ratio to the archive's own
// size (with a floor, since small archives of text and tar padding compress
// well) and by a total whatever the archive's size. Entries announce their
// size before their data, so an entry past the bound is refused before any of
// it is written.
#include <cstdint>
#include <string>

namespace novra::assets::tar {

struct UnpackLimits {
  std::uint64_t max_total = std::uint64_t{4} << 30;    // 4 GiB
  std::uint64_t max_ratio = 100;                       // unpacked bytes per archive byte
  std::uint64_t ratio_floor = std::uint64_t{64} << 20;  // 64 MiB, whatever the ratio gives
};

// What an archive of `archive_size` bytes may unpack to.
std::uint64_t unpack_allowance(const UnpackLimits& limits, std::uint64_t archive_size);

// The bytes taken so far by one unpacking, against its allowance.
class UnpackBudget {
 public:
  UnpackBudget(const UnpackLimits& limits, std::uint64_t archive_size);

  // Takes `bytes` more; false, and nothing taken, when they pass the allowance.
  [[nodiscard]] bool take(std::uint64_t bytes);
  // A file entry begins: its announced size is taken before it is made.
  [[nodiscard]] bool start_file(std::int64_t announced_size);
  // Its data reaches `end`: what lies past the announced size is taken too.
  [[nodiscard]] bool reach(std::int64_t end);
  // The text of a refusal: "archive unpacks to more than <n> bytes, the most
  // an archive of <m> bytes may unpack to".
  std::string refusal() const;

 private:
  std::uint64_t allowance_;
  std::uint64_t archive_size_;
  std::uint64_t taken_ = 0;
  std::int64_t file_end_ = 0;  // of the current file entry, taken already
};

}  // namespace novra::assets::tar
