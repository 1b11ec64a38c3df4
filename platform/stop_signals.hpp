#pragma once
// SIGTERM and SIGINT turned into an ordinary call on a thread of our own, so
// that the program can end its event loop and shut down in order instead of
// dying where the signal finds it. The handler only writes the signal number
// to a pipe; the watcher's thread reads it and calls `on_signal`.
#include <functional>
#include <thread>

#include "platform/unique_fd.hpp"

namespace novra::platform {

class StopSignals {
 public:
  // Installs the handlers. `on_signal` runs on the watcher's thread, once per
  // signal received, with the signal's number.
  explicit StopSignals(std::function<void(int)> on_signal);
  // Puts the default actions back and joins the thread.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe could not be made; the signals then keep their
  // default actions.
  bool installed() const { return thread_.joinable(); }

 private:
  UniqueFd read_end_;
  std::thread thread_;
};

}  // namespace novra::platform
