/*
 * Runs each schedule as a chain: arming sets one runtime timer, its tick fires the schedule, and
 * the tick then arms the next. Interval timers count from a fixed start on the runtime's clock,
 * while cron timers ask the expression for the next UTC moment and turn the wait into a deadline
 * on that clock. A firing sends the event first and then, if the action names an export, starts
 * that call unless the previous one is still open in the shared set of runs.
 */
#include "novra-caps/schedule/timer.hpp"

#include <fmt/format.h>

namespace novra::caps::schedule {

// Looking and inserting are one step under the lock, so of two firings that race for the same
// schedule only one gets true.
bool ScheduleRuns::begin(const std::string& chip_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  return running_.emplace(chip_id, id).second;
}

void ScheduleRuns::end(const std::string& chip_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  running_.erase({chip_id, id});
}

ScheduleTimerTask::ScheduleTimerTask(ScheduleEnv env, ScheduleSpec schedule, std::string chip_id, ScheduleTimer timer)
    : env_(std::move(env)), schedule_(std::move(schedule)), chip_id_(std::move(chip_id)), timer_(std::move(timer)) {}

std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv env, ScheduleSpec schedule, std::string chip_id,
                                                       ScheduleTimer timer) {
  auto task = std::make_shared<ScheduleTimerTask>(std::move(env), std::move(schedule), std::move(chip_id), std::move(timer));
  // Starting has to wait until the shared_ptr exists: arm() takes weak_from_this(), which would be
  // empty inside the constructor.
  task->start();
  return task;
}

void ScheduleTimerTask::abort() {
  std::lock_guard lock(mutex_);
  // The flag is needed besides the cancel: a tick already firing arms again afterwards, and arm()
  // then sees the flag and stops the chain.
  aborted_ = true;
  pending_.cancel();
}

bool ScheduleTimerTask::ended() const {
  std::lock_guard lock(mutex_);
  return aborted_ || ended_;
}

void ScheduleTimerTask::start() {
  if (const auto* period = std::get_if<std::chrono::milliseconds>(&timer_.timing)) {
    started_ = env_.runtime->clock().now();
    arm(started_ + *period, std::nullopt);
    return;
  }
  arm_next_occurrence();
}

void ScheduleTimerTask::arm(platform::Clock::time_point deadline, std::optional<std::chrono::sys_seconds> occurrence) {
  std::lock_guard lock(mutex_);
  if (aborted_) return;
  // Weak: a timer that nobody holds any more stops instead of firing on.
  pending_ = env_.runtime->call_at(deadline, [weak = weak_from_this(), occurrence] {
    if (auto self = weak.lock()) self->tick(occurrence);
  });
}

void ScheduleTimerTask::tick(std::optional<std::chrono::sys_seconds> occurrence) {
  {
    // The lock is released before firing. The sinks then run without it, and arm() can take it
    // again; std::mutex must not be locked twice by one thread.
    std::lock_guard lock(mutex_);
    if (aborted_) return;
  }
  schedule_fire(env_, chip_id_, schedule_);
  if (const auto* period = std::get_if<std::chrono::milliseconds>(&timer_.timing)) {
    // The next period boundary after now: ticks missed while late are skipped.
    const auto elapsed = env_.runtime->clock().now() - started_;
    // With a period of 1000 ms and 2500 ms elapsed this is 2 + 1 = 3, so the next tick is due at
    // 3000 ms. Counting from started_ keeps lateness from adding up.
    const auto periods = elapsed / *period + 1;
    arm(started_ + periods * *period, std::nullopt);
    return;
  }
  last_occurrence_ = occurrence;
  arm_next_occurrence();
}

void ScheduleTimerTask::arm_next_occurrence() {
  const CronExpr& expr = std::get<CronExpr>(timer_.timing);
  const UtcMillis now = env_.wall->now();
  // Never before the occurrence just fired: a wake-up that reads the wall
  // clock a little behind the monotonic one must not fire that moment twice.
  UtcMillis from = now;
  // If 12:00:00 has just fired and the wall clock reads 11:59:59.990, the search starts from
  // 12:00:00 and finds a later moment.
  if (last_occurrence_ && *last_occurrence_ > from) from = *last_occurrence_;
  const auto next = expr.next_after(from);
  if (!next) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    return;
  }
  // The wait is measured from `now`, not from `from`, because it is added to the runtime clock's
  // current time.
  platform::Clock::duration delay = *next - now;
  if (delay <= platform::Clock::duration::zero()) delay = std::chrono::seconds(1);
  arm(env_.runtime->clock().now() + delay, *next);
}

void schedule_fire(const ScheduleEnv& env, const std::string& chip_id, const ScheduleSpec& schedule) {
  const std::int64_t at = env.wall->now().time_since_epoch().count();
  nlohmann::json payload = {{"__novraSchedule", {{"id", schedule.id}, {"at", at}, {"action", schedule.action}}}};
  if (env.send) env.send(chip_id, std::move(payload));

  if (!schedule.action.is_object() || !env.run_export) return;
  auto wasm = schedule.action.find("wasm");
  if (wasm == schedule.action.end() || !wasm->is_string()) return;
  const std::string export_name = wasm->get<std::string>();
  // The run is claimed only once the action is known to name an export, as the `ended` callback
  // below is what releases it. The page event has gone out by now, so a skipped call does not hold
  // it back.
  if (env.runs && !env.runs->begin(chip_id, schedule.id)) {
    if (env.warn)
      env.warn(fmt::format("{}/{} wasm fire skipped: the last run of schedule '{}' has not ended", chip_id,
                           export_name, schedule.id));
    return;
  }
  auto given = schedule.action.find("payload");
  // An action without a payload passes null to the export.
  nlohmann::json input = given == schedule.action.end() ? nlohmann::json(nullptr) : *given;
  // Ended once, however the call ends; a job the runtime drops at its
  // shutdown ends nothing, and nothing fires after that.
  std::function<void()> ended = [runs = env.runs, chip_id, id = schedule.id] {
    if (runs) runs->end(chip_id, id);
  };
  (void)env.runtime->run_blocking([run = env.run_export, chip_id, export_name, input = std::move(input),
                                   ended = std::move(ended)]() mutable { run(chip_id, export_name, input, std::move(ended)); });
}

}  // namespace novra::caps::schedule
