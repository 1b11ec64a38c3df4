/*
 * Keeps the map of running timers and hands out, replaces or stops its entries. Methods that take
 * a timer out move its pointer from the map under the lock and call abort() once the lock is
 * released. schedule_timer_register drives the usual order: stop the old timer, start the new one,
 * enter it.
 */
#include "novra-caps/schedule/timers.hpp"

namespace novra::caps::schedule {

ScheduleRegistry::~ScheduleRegistry() {
  std::map<Key, std::shared_ptr<ScheduleTimerTask>> timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  for (auto& [key, task] : timers) task->abort();
}

std::size_t ScheduleRegistry::count_others(std::string_view chip_id, std::string_view id) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // With entries (c1, a), (c1, b) and (c2, a), asking for c1 and a gives 1, from (c1, b).
  for (const auto& [key, task] : timers_)
    if (key.first == chip_id && key.second != id) ++n;
  return n;
}

std::shared_ptr<ScheduleTimerTask> ScheduleRegistry::take(std::string_view chip_id, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(Key(chip_id, id));
  if (it == timers_.end()) return nullptr;
  // Moved out before erase destroys the slot, so the task outlives its entry and the caller
  // decides about aborting.
  auto task = std::move(it->second);
  timers_.erase(it);
  return task;
}

void ScheduleRegistry::remove(std::string_view chip_id, std::string_view id) {
  if (auto task = take(chip_id, id)) task->abort();
}

void ScheduleRegistry::remove_chip(std::string_view chip_id) {
  std::vector<std::shared_ptr<ScheduleTimerTask>> taken;
  {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->first.first != chip_id) {
        ++it;
        continue;
      }
      taken.push_back(std::move(it->second));
      // erase hands back the next position; the old iterator is invalid by then.
      it = timers_.erase(it);
    }
  }
  for (auto& task : taken) task->abort();
}

void ScheduleRegistry::put(const std::string& chip_id, const std::string& id, std::shared_ptr<ScheduleTimerTask> task) {
  std::shared_ptr<ScheduleTimerTask> displaced;
  {
    std::lock_guard lock(mutex_);
    // A new key gets a null slot here, so displaced stays null and nothing is aborted.
    auto& slot = timers_[Key(chip_id, id)];
    displaced = std::exchange(slot, std::move(task));
  }
  // Two registrations of one key that overlapped: only the later stays.
  if (displaced) displaced->abort();
}

std::shared_ptr<ScheduleTimerTask> ScheduleRegistry::find(std::string_view chip_id, std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(Key(chip_id, id));
  return it == timers_.end() ? nullptr : it->second;
}

std::vector<std::string> ScheduleRegistry::ids(std::string_view chip_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, task] : timers_)
    if (key.first == chip_id) out.push_back(key.second);
  return out;
}

void schedule_timer_register(ScheduleRegistry& registry, std::string chip_id, ScheduleSpec schedule,
                             ScheduleTimer timer) {
  // Copied first, because schedule is moved from below while put still needs the id.
  std::string id = schedule.id;
  registry.remove(chip_id, id);
  auto task = schedule_timer_task(registry.env(), std::move(schedule), chip_id, std::move(timer));
  registry.put(chip_id, id, std::move(task));
}

}  // namespace novra::caps::schedule
