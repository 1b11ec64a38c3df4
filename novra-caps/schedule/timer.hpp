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
// pool without waiting for it, so a slow export never delays a timer. Both
// go through the environment's sinks; the engine knows no chip host.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "novra-caps/schedule/clock.hpp"
#include "novra-caps/schedule/record.hpp"

namespace novra::caps::schedule {

inline constexpr std::string_view kScheduleLogTarget = "caps.schedule";

// A firing's event for the chip's pages: the payload of its pluginEvent.
using ScheduleSend = std::function<void(const std::string& chip_id, nlohmann::json payload)>;
// A firing's export call, run on the blocking pool; it never fails (its
// failures are the sink's to report).
using ScheduleRunExport =
    std::function<void(const std::string& chip_id, const std::string& export_name, const nlohmann::json& payload)>;

// Where timers run, what time they read and where firings go. The runtime and
// the clock must outlive every timer (the runtime's shutdown ends them); an
// empty sink drops what it would get.
struct ScheduleEnv {
  platform::Runtime* runtime = nullptr;
  const WallClock* wall = nullptr;
  ScheduleSend send;
  ScheduleRunExport run_export;
};

class ScheduleTimerTask : public std::enable_shared_from_this<ScheduleTimerTask> {
 public:
  ScheduleTimerTask(ScheduleEnv env, ScheduleSpec schedule, std::string chip_id, ScheduleTimer timer);

  // Stops every future firing; a firing under way completes.
  void abort();
  // Aborted, or a cron timer whose expression has no further occurrence.
  bool ended() const;

 private:
  friend std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv, ScheduleSpec, std::string,
                                                                ScheduleTimer);
  void start();
  void arm(platform::Clock::time_point deadline, std::optional<std::chrono::sys_seconds> occurrence);
  void tick(std::optional<std::chrono::sys_seconds> occurrence);
  void arm_next_occurrence();

  const ScheduleEnv env_;
  const ScheduleSpec schedule_;
  const std::string chip_id_;
  const ScheduleTimer timer_;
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
std::shared_ptr<ScheduleTimerTask> schedule_timer_task(ScheduleEnv env, ScheduleSpec schedule, std::string chip_id,
                                                       ScheduleTimer timer);

// One firing. It never fails.
void schedule_fire(const ScheduleEnv& env, const std::string& chip_id, const ScheduleSpec& schedule);

}  // namespace novra::caps::schedule
