#pragma once
// The running cooks that carry a request id, through which a newer cook of
// the same chip and request group supersedes older ones and the cancel
// command reaches a cook. An entry lives only while its cook command runs.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace novra::substance {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// 1 to 128 characters of [A-Za-z0-9_.:-].
bool sbs_request_id_valid(std::string_view id);
// The text before the last ":", or the whole id without one.
std::string_view sbs_request_group(std::string_view id);

class SbsCookRegistry {
 public:
  // Flags every running cook of the chip whose request id has the same
  // group, then adds this one with a fresh flag.
  CancelFlag start(std::string_view chip, std::string_view request_id);
  // Removes the entry that holds `flag` (by identity).
  void finish(const CancelFlag& flag);
  // Flags the chip's cooks with exactly this request id.
  void cancel(std::string_view chip, std::string_view request_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string chip;
    std::string request_id;
    CancelFlag flag;
  };
  mutable std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

// Removes its cook's entry however the cook ends.
class SbsCookRegistration {
 public:
  SbsCookRegistration(SbsCookRegistry& registry, CancelFlag flag) : registry_(registry), flag_(std::move(flag)) {}
  ~SbsCookRegistration() { registry_.finish(flag_); }
  SbsCookRegistration(const SbsCookRegistration&) = delete;
  SbsCookRegistration& operator=(const SbsCookRegistration&) = delete;

 private:
  SbsCookRegistry& registry_;
  CancelFlag flag_;
};

}  // namespace novra::substance
