/*
 * Computes how many bytes an archive may unpack to and keeps a running count against that figure.
 * A file's announced size is charged first, and its data is charged again only where it runs past
 * that size.
 */
#include "novra-assets/tar/unpack_limits.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace novra::assets::tar {

std::uint64_t unpack_allowance(const UnpackLimits& limits, std::uint64_t archive_size) {
  // Saturates where the product would overflow. With the default limits, 1 MiB may unpack to 100
  // MiB, 100 KiB to the 64 MiB floor, and 1 GiB to the 4 GiB total.
  const std::uint64_t by_ratio = limits.max_ratio != 0 && archive_size > std::numeric_limits<std::uint64_t>::max() / limits.max_ratio
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : archive_size * limits.max_ratio;
  return std::min(limits.max_total, std::max(limits.ratio_floor, by_ratio));
}

UnpackBudget::UnpackBudget(const UnpackLimits& limits, std::uint64_t archive_size)
    : allowance_(unpack_allowance(limits, archive_size)), archive_size_(archive_size) {}

bool UnpackBudget::take(std::uint64_t bytes) {
  // taken_ never exceeds allowance_, so the subtraction cannot wrap, whereas adding `bytes` to
  // taken_ could.
  if (bytes > allowance_ - taken_) return false;
  taken_ += bytes;
  return true;
}

bool UnpackBudget::start_file(std::int64_t announced_size) {
  // A negative size counts as 0.
  file_end_ = std::max<std::int64_t>(announced_size, 0);
  return take(static_cast<std::uint64_t>(file_end_));
}

bool UnpackBudget::reach(std::int64_t end) {
  if (end <= file_end_) return true;
  // With 1000 announced, an end of 1500 takes 500 more.
  if (!take(static_cast<std::uint64_t>(end - file_end_))) return false;
  file_end_ = end;
  return true;
}

std::string UnpackBudget::refusal() const {
  return fmt::format("archive unpacks to more than {} bytes, the most an archive of {} bytes may unpack to", allowance_,
                     archive_size_);
}

}  // namespace novra::assets::tar
