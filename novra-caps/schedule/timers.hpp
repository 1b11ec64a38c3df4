#pragma once
// The running schedule timers of the process: at most one per (chip id,
// schedule id), both compared byte for byte. The lock guards only the map;
// it is never held while a timer is started or aborted.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-caps/schedule/record.hpp"
#include "novra-caps/schedule/timer.hpp"

namespace novra::caps::schedule {

class ScheduleRegistry {
 public:
  explicit ScheduleRegistry(ScheduleEnv env) : env_(std::move(env)) {}
  // Aborts every timer.
  ~ScheduleRegistry();
  ScheduleRegistry(const ScheduleRegistry&) = delete;
  ScheduleRegistry& operator=(const ScheduleRegistry&) = delete;

  const ScheduleEnv& env() const { return env_; }

  // The chip's timers whose schedule id is not `id`, ended cron timers included.
  std::size_t count_others(std::string_view chip_id, std::string_view id) const;
  // Removes the entry and aborts its timer; nothing when there is none.
  void remove(std::string_view chip_id, std::string_view id);
  // Removes and aborts every timer of the chip (one that was removed).
  void remove_chip(std::string_view chip_id);
  // Enters the timer under its key; one it displaces is aborted.
  void put(const std::string& chip_id, const std::string& id, std::shared_ptr<ScheduleTimerTask> task);

  std::shared_ptr<ScheduleTimerTask> find(std::string_view chip_id, std::string_view id) const;
  // Registered schedule ids of the chip, in byte order.
  std::vector<std::string> ids(std::string_view chip_id) const;

 private:
  using Key = std::pair<std::string, std::string>;
  std::shared_ptr<ScheduleTimerTask> take(std::string_view chip_id, std::string_view id);

  const ScheduleEnv env_;
  mutable std::mutex mutex_;  // guards timers_
  std::map<Key, std::shared_ptr<ScheduleTimerTask>> timers_;
};

// Starts the schedule's timer, replacing (and aborting) one that runs under
// the same key; the new one counts its first period from now.
void schedule_timer_register(ScheduleRegistry& registry, std::string chip_id, ScheduleSpec schedule,
                             ScheduleTimer timer);

}  // namespace novra::caps::schedule
