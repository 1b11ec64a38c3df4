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
// pool without waiting for it, so a slow export never delays a timer. A
// firing that comes while the schedule's last call still runs makes no new
// call: it is skipped and logged, so a schedule that outlasts its period
// never piles calls up. Both go through the environment's sinks; the engine
// knows no chip host.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "novra-caps/schedule/clock.hpp"
#include "novra-caps/schedule/record.hpp"

namespace novra::caps::schedule {

inline constexpr std::string_view kScheduleLogTarget = "caps.schedule";

// A firing's event for the chip's pages: the payload of its pluginEvent.
using ScheduleSend = std::function<void(const std::string& chip_id, nlohmann::json payload)>;
// A firing's export call, started on the blocking pool; it never fails (its
// failures are the sink's to report) and calls `ended` once the call is over,
// on whatever thread that is.
using ScheduleRunExport = std::function<void(const std::string& chip_id, const std::string& export_name,
                                             const nlohmann::json& payload, std::function<void()> ended)>;
// A line for the log of schedules.
using ScheduleNote = std::function<void(std::string_view text)>;

// The schedules whose export call runs now, by (chip id, schedule id).
class ScheduleRuns {
 public:
  // False when the schedule's call runs already.
  bool begin(const std::string& chip_id, const std::string& id);
  void end(const std::string& chip_id, const std::string& id);

 private:
  std::mutex mutex_;  // guards running_
  std::set<std::pair<std::string, std::string>> running_;
};

// Where timers run, what time they read and where firings go. The runtime and
// the clock must outlive every timer (the runtime's shutdown ends them); an
// empty sink drops what it would get.
struct ScheduleEnv {
  platform::Runtime* runtime = nullptr;
  const WallClock* wall = nullptr;
  ScheduleSend send;
  ScheduleRunExport run_export;
  ScheduleNote warn;
  // Shared by every copy of the environment, so a timer that replaces another
  // sees the call its predecessor started.
  std::shared_ptr<ScheduleRuns> runs = std::make_shared<ScheduleRuns>();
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
