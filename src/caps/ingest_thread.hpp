#pragma once
// Threads of ingest jobs: a 2 MiB stack, an optional name (cut to the 15
// bytes the kernel keeps), and a body whose faults end the thread quietly.
#include <pthread.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace novra::app::caps {

// A joinable thread, or the system's error text.
[[nodiscard]] std::expected<pthread_t, std::string> ingest_thread_start(const std::optional<std::string>& name,
                                                          std::function<void()> body);

}  // namespace novra::app::caps
