#pragma once
// The stream-URL registry: short-lived streaming tokens of stored cloud
// files, each mapped to what it may read. Its lock is held only for map
// operations and never together with the session lock; it is emptied when
// the cloud session is cleared, so earlier stream URLs stop working.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace novra::cloud {

struct StreamTicket {
  std::string object_path;
  std::string sha256;
  std::string bucket;  // "plugin-files" or "flow-files"
  std::uint64_t size = 0;
  std::string mime;
  std::chrono::steady_clock::time_point expires;
};

class StreamRegistry {
 public:
  struct Guard {
    std::unique_lock<std::mutex> lock;
    std::map<std::string, StreamTicket>& tickets;
  };
  Guard lock() { return Guard{std::unique_lock(mutex_), tickets_}; }

 private:
  std::mutex mutex_;  // guards tickets_
  std::map<std::string, StreamTicket> tickets_;
};

}  // namespace novra::cloud
