/*
 * Keeps emitted events as pairs of name and payload, in order of arrival, until a test takes them;
 * one mutex guards the list, so tasks may emit from other threads.
 */
#pragma once
// An event sink that keeps what it was given.
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

namespace novra::app::testing {

struct RecordingSink final : shell::EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;

  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(name), std::move(payload));
  }
  void emit_to(std::span<const std::string>, std::string_view name, std::string payload) override {
    // The targets are dropped. The lock is left to emit, since taking this non-recursive mutex
    // twice would deadlock.
    emit(name, std::move(payload));
  }
  void post_to_main(std::function<void()> work) override { work(); }

  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so the next call returns just the events emitted since this one.
    return std::exchange(events, {});
  }
};

}  // namespace novra::app::testing
