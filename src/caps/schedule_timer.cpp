/*
 * Runs one schedule as a chain of one-shot runtime timers: start arms the first, and each tick
 * fires the schedule and then arms the next. Interval timers count from a fixed start on the
 * monotonic clock, cron timers from the wall clock. A firing emits an event to the chip's pages
 * and may pass an export call to the blocking pool. The mutex lets abort and ended be called while
 * the chain is running.
 */
#include "src/caps/schedule_timer.hpp"

#include <fmt/format.h>

#include "novra-plugins/plugin_host.hpp"
#include "novra-stores/modules_file.hpp"
#include "src/app/app_state.hpp"
#include "src/app/engine_event.hpp"
#include "src/app/logging.hpp"
#include "src/plugins/backend_call.hpp"

namespace novra::app::caps {

ScheduleTimerTask::ScheduleTimerTask(ScheduleEnv env, novra::caps::schedule::ScheduleSpec schedule, AppHandle app, std::string chip_id,
                                     novra::caps::schedule::ScheduleTimer timer)
    : env_(env), schedule_(std::move(schedule)), app_(std::move(app)), chip_id_(std::move(chip_id)), timer_(std::move(timer)) {}

std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv env, novra::caps::schedule::ScheduleSpec schedule, AppHandle app,
                                                       std::string chip_id, novra::caps::schedule::ScheduleTimer timer) {
  auto task = std::make_shared<ScheduleTimerTask>(env, std::move(schedule), std::move(app), std::move(chip_id), std::move(timer));
  // Started only once a shared_ptr owns the task: arm uses weak_from_this, which would give an
  // empty pointer inside the constructor.
  task->start();
  return task;
}

void ScheduleTimerTask::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  pending_.cancel();
}

bool ScheduleTimerTask::ended() const {
  std::lock_guard lock(mutex_);
  return aborted_ || ended_;
}

void ScheduleTimerTask::start() {
  if (const auto* period = std::get_if<std::chrono::milliseconds>(&timer_.timing)) {
    // The fixed base for all later deadlines, so lateness in one tick does not add up over time.
    started_ = env_.runtime->clock().now();
    arm(started_ + *period, std::nullopt);
    return;
  }
  arm_next_occurrence();
}

void ScheduleTimerTask::arm(platform::Clock::time_point deadline, std::optional<std::chrono::sys_seconds> occurrence) {
  // Checking aborted_ and storing pending_ under one lock leaves abort no gap: it either cancels
  // the new timer or stops it from being armed.
  std::lock_guard lock(mutex_);
  if (aborted_) return;
  // Weak: a timer that nobody holds any more stops instead of firing on.
  pending_ = env_.runtime->call_at(deadline, [weak = weak_from_this(), occurrence] {
    if (auto self = weak.lock()) self->tick(occurrence);
  });
}

void ScheduleTimerTask::tick(std::optional<std::chrono::sys_seconds> occurrence) {
  {
    // Released before firing, so abort does not wait for the event to be sent. If abort comes
    // during the firing, arm sees the flag and the chain stops.
    std::lock_guard lock(mutex_);
    if (aborted_) return;
  }
  schedule_fire(env_, app_, chip_id_, schedule_);
  if (const auto* period = std::get_if<std::chrono::milliseconds>(&timer_.timing)) {
    // The next period boundary after now: ticks missed while late are skipped.
    const auto elapsed = env_.runtime->clock().now() - started_;
    // Whole periods passed, plus one: with a 1000 ms period and 3500 ms elapsed this is 3 + 1, so
    // the next tick is at 4000 ms. At exactly 3000 ms it is also 4000, never the present moment.
    const auto periods = elapsed / *period + 1;
    arm(started_ + periods * *period, std::nullopt);
    return;
  }
  last_occurrence_ = occurrence;
  arm_next_occurrence();
}

void ScheduleTimerTask::arm_next_occurrence() {
  const novra::caps::schedule::CronExpr& expr = std::get<novra::caps::schedule::CronExpr>(timer_.timing);
  const novra::caps::schedule::UtcMillis now = env_.wall->now();
  // Never before the occurrence just fired: a wake-up that reads the wall
  // clock a little behind the monotonic one must not fire that moment twice.
  novra::caps::schedule::UtcMillis from = now;
  // Say 12:00:00 has just fired and the wall clock reads 11:59:59.990: the search starts at
  // 12:00:00, so that occurrence is not found again.
  if (last_occurrence_ && *last_occurrence_ > from) from = *last_occurrence_;
  const auto next = expr.next_after(from);
  if (!next) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    return;
  }
  // The wait is measured on the wall clock but armed on the monotonic one. A wait of zero or less
  // becomes one second, which keeps the chain from spinning.
  platform::Clock::duration delay = *next - now;
  if (delay <= platform::Clock::duration::zero()) delay = std::chrono::seconds(1);
  arm(env_.runtime->clock().now() + delay, *next);
}

void schedule_fire(const ScheduleEnv& env, const AppHandle& app, const std::string& chip_id, const novra::caps::schedule::ScheduleSpec& schedule) {
  // Milliseconds since the Unix epoch, read at the firing itself, so a late tick reports its
  // actual time.
  const std::int64_t at = env.wall->now().time_since_epoch().count();
  nlohmann::json payload = {{"__novraSchedule", {{"id", schedule.id}, {"at", at}, {"action", schedule.action}}}};
  if (app.events) emit_engine_event(*app.events, event::PluginEvent{chip_id, std::move(payload)});

  // The event above goes out for any action; only an object with a text "wasm" member also runs an
  // export. A missing "payload" is passed as null.
  if (!schedule.action.is_object()) return;
  auto wasm = schedule.action.find("wasm");
  if (wasm == schedule.action.end() || !wasm->is_string()) return;
  auto given = schedule.action.find("payload");
  nlohmann::json input = given == schedule.action.end() ? nlohmann::json(nullptr) : *given;
  (void)env.runtime->run_blocking([app, chip_id, export_name = wasm->get<std::string>(), input = std::move(input)] {
    // The closure holds its own copies of the handle, id, name and input, so the call can outlive
    // the timer task.
    schedule_fire_wasm(app, chip_id, export_name, input);
  });
}

void schedule_fire_wasm(const AppHandle& app, const std::string& chip_id, const std::string& export_name,
                        const nlohmann::json& payload) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state || !state->plugin_host) return;  // not started: nothing can run
  auto failed = [&](std::string_view error) {
    log_event(LogLevel::error, kScheduleLogTarget, fmt::format("{}/{} wasm fire failed: {}", chip_id, export_name, error));
  };
  auto chip = find_installed_chip(*state, chip_id);
  if (!chip) return failed(fmt::format("plugin '{}' is not installed / not compatible", chip_id));
  bool enabled = false;
  {
    std::lock_guard lock(state->shared->modules.mutex);
    enabled = stores::module_is_active(state->shared->modules.value.file.modules, chip_id);
  }
  if (!enabled) return failed(fmt::format("plugin '{}' is not enabled", chip_id));
  // Blocks the calling thread until the export returns, which is why schedule_fire runs this on
  // the blocking pool.
  auto output = plugins::backend_call(*state->plugin_host, *chip, export_name, payload);
  if (!output) failed(novra::plugins::fmt_plugin_host_error(output.error()));
}

}  // namespace novra::app::caps
