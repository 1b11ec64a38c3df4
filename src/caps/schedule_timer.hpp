#pragma once
// The timer of one schedule and what one firing does.
//
// A timer is a chain of the runtime's timers, each arming the next after it
// fires, so a waiting schedule holds no thread. Interval timers fire one
// period after they start and once per period after that; a tick that comes
// late fires once and the periods it missed are skipped. Cron timers sleep
// until the expression's next occurrence after the current UTC time, fire and
// repeat, and end when no occurrence is left.
//
// A firing sends the chip's pages the `pluginEvent` {"__novraSchedule": {"id",
// "at", "action"}} and, when the action names a WebAssembly export
// ({"wasm": <text>, "payload": <input>}), hands that call to the blocking
// pool without waiting for it, so a slow export never delays a timer.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "src/app/app_handle.hpp"
#include "novra-caps/schedule/clock.hpp"
#include "novra-caps/schedule/record.hpp"

namespace novra::app::caps {

inline constexpr std::string_view kScheduleLogTarget = "caps.schedule";

// Where timers run and what time they read. Both must outlive every timer
// (the runtime's shutdown ends them).
struct ScheduleEnv {
  platform::Runtime* runtime = nullptr;
  const novra::caps::schedule::WallClock* wall = nullptr;
};

class ScheduleTimerTask : public std::enable_shared_from_this<ScheduleTimerTask> {
 public:
  ScheduleTimerTask(ScheduleEnv env, novra::caps::schedule::ScheduleSpec schedule, AppHandle app, std::string chip_id, novra::caps::schedule::ScheduleTimer timer);

  // Stops every future firing; a firing under way completes.
  void abort();
  // Aborted, or a cron timer whose expression has no further occurrence.
  bool ended() const;

 private:
  friend std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv, novra::caps::schedule::ScheduleSpec, AppHandle, std::string,
                                                                novra::caps::schedule::ScheduleTimer);
  void start();
  void arm(platform::Clock::time_point deadline, std::optional<std::chrono::sys_seconds> occurrence);
  void tick(std::optional<std::chrono::sys_seconds> occurrence);
  void arm_next_occurrence();

  const ScheduleEnv env_;
  const novra::caps::schedule::ScheduleSpec schedule_;
  const AppHandle app_;
  const std::string chip_id_;
  const novra::caps::schedule::ScheduleTimer timer_;
  // Touched only by the chain's own steps, which run one after another.
  platform::Clock::time_point started_{};
  std::optional<std::chrono::sys_seconds> last_occurrence_;

  mutable std::mutex mutex_;  // guards aborted_, ended_ and pending_
  bool aborted_ = false;
  bool ended_ = false;
  platform::TimerHandle pending_;
};

// Starts the timer loop of one schedule on the runtime; it owns its inputs
// until it ends or is aborted.
std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv env, novra::caps::schedule::ScheduleSpec schedule, AppHandle app,
                                                       std::string chip_id, novra::caps::schedule::ScheduleTimer timer);

// One firing. It never fails.
void schedule_fire(const ScheduleEnv& env, const AppHandle& app, const std::string& chip_id, const novra::caps::schedule::ScheduleSpec& schedule);

// Runs the export on the calling thread if the chip is installed and
// enabled; the output is dropped and failures are only logged.
void schedule_fire_wasm(const AppHandle& app, const std::string& chip_id, const std::string& export_name,
                        const nlohmann::json& payload);

}  // namespace novra::app::caps
