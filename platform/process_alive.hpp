#pragma once
// Whether a process id names a process that still runs, and the reaping of
// children nobody waits for.
#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "platform/runtime.hpp"

namespace novra::platform {

// True while a process of this user with that id lives. The ids asked about
// were written by this user's own programs, so a refused signal probe means
// the id now names someone else's process: gone all the same, like an ended
// process that nobody has reaped yet (a zombie).
[[nodiscard]] bool process_alive(std::uint32_t pid);

inline constexpr std::chrono::milliseconds kReapPoll{250};

// Reaps `pid` when it ends, from a task on `reaper`, so that a child started
// and not waited for leaves no zombie. When the runtime shuts down first the
// task ends and the child runs on, for init to reap.
void reap_when_done(Runtime& reaper, pid_t pid);

}  // namespace novra::platform
