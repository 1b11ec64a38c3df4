#pragma once
// Threads of ingest jobs: a 2 MiB stack, an optional name (cut to the 15
// bytes the kernel keeps), and a body whose faults end the thread quietly.
#include <pthread.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "novra-caps/cap_error.hpp"

namespace novra::ingest {

// A joinable thread, or the system's error text (an io error).
[[nodiscard]] std::expected<pthread_t, novra::caps::CapError> ingest_thread_start(const std::optional<std::string>& name,
                                                          std::function<void()> body);

}  // namespace novra::ingest
