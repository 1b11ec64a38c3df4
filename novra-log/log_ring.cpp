/*
 * Keeps a bounded queue under one mutex: push drops records from the front until there is room,
 * and newest copies from the back, so readers hold their own records.
 */
#include "novra-log/log_ring.hpp"

#include <algorithm>

namespace novra::log {

void LogRing::push(LogRecord record) {
  std::lock_guard lock(mutex_);
  while (!records_.empty() && records_.size() >= capacity_) records_.pop_front();
  records_.push_back(std::move(record));
}

std::vector<LogRecord> LogRing::newest(std::size_t limit) const {
  std::lock_guard lock(mutex_);
  // Clamped, so a limit above the size returns everything instead of reaching before begin().
  std::size_t n = std::min(limit, records_.size());
  return std::vector<LogRecord>(records_.end() - static_cast<std::ptrdiff_t>(n), records_.end());
}

std::size_t LogRing::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void LogRing::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace novra::log
