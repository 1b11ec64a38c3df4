#pragma once
// The in-memory log: the newest kLogRingCapacity kept records, oldest first.
// The program writes its log nowhere else.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace novra::log {

inline constexpr std::size_t kLogRingCapacity = 2000;

struct LogRecord {
  std::string level;  // "TRACE", "DEBUG", "INFO", "WARN" or "ERROR"
  std::uint64_t ts = 0;  // Unix time in milliseconds
  std::string module;    // the event's target
  std::string message;   // formatted, redacted and cut

  bool operator==(const LogRecord&) const = default;
};

class LogRing {
 public:
  explicit LogRing(std::size_t capacity = kLogRingCapacity) : capacity_(capacity) {}

  void push(LogRecord record);
  // The newest `limit` records, oldest of them first.
  std::vector<LogRecord> newest(std::size_t limit) const;
  std::size_t size() const;
  // Forgets every record, so that a test starts from an empty ring.
  void clear();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards records_
  std::deque<LogRecord> records_;
};

}  // namespace novra::log
