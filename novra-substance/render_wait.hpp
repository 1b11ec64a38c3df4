#pragma once
// Waiting for a renderer child under a time limit and a cancel flag. The
// child is polled every 40 ms rather than waited on, so a set flag or a
// passed limit is noticed within one interval; an exit is noticed before
// either in the same round.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>

#include "novra-core/api_error.hpp"
#include "platform/child_group.hpp"

namespace novra::substance {

inline constexpr std::chrono::milliseconds kSbsRenderPoll{40};

// `children` is the group that started and reaps `pid`. A set flag kills the
// child and fails with busy "sbsrender cook cancelled (superseded or
// cancelled)"; the limit kills it and fails with internal "sbsrender timed
// out after <ms> ms".
[[nodiscard]] std::expected<platform::ExitStatus, core::ApiError> sbsrender_wait(
    platform::ChildGroup& children, pid_t pid, std::chrono::nanoseconds limit,
    const std::atomic<bool>& cancel);

}  // namespace novra::substance
