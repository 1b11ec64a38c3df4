#pragma once
// What the update and wipe commands need of the running program beyond the
// command handle, filled once by start-up: who the program is, where it is
// installed, its keyring, how to end it and how to restart it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.hpp"
#include "src/updates/wipe_pass.hpp"

namespace novra::app::updates {

struct AppControl {
  std::string identifier;       // the application identifier
  std::string version;          // the running version
  std::string update_pubkey;    // the updater's public key; empty in a build without one
  std::string update_ca_file;   // CAs the updater trusts; empty for the system's trust store
  // The running program as /proc/self/exe named it at start, and its arguments.
  std::filesystem::path program;
  std::vector<std::string> args;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::function<void(int code)> exit;  // ends the event loop with the code; any thread
  WipeWebViews web_views;              // unset outside a shell that can clear them
  std::function<void()> cloud_sign_out;  // blocking; logs its own failure

  // Set before the event loop is ended for a restart; start-up reads it after shutdown.
  std::atomic<bool> restart_requested{false};

  void request_restart() {
    restart_requested = true;
    if (exit) exit(0);
  }

  // Ends the program after `delay` on a thread owned here; the thread
  // returns at once when the control goes first.
  void exit_after(std::chrono::milliseconds delay) {
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, delay](std::stop_token stop) {
      std::mutex m;
      std::unique_lock wait(m);
      std::condition_variable_any cv;
      if (!cv.wait_for(wait, stop, delay, [] { return false; }) && !stop.stop_requested() && exit) exit(0);
    });
  }

  // Before the shell goes: each jthread is asked to stop and joined.
  void stop_threads() {
    std::vector<std::jthread> stopping;
    {
      std::lock_guard lock(threads_mutex_);
      stopping.swap(threads_);
    }
  }

  ~AppControl() { stop_threads(); }

 private:
  std::mutex threads_mutex_;  // guards threads_
  std::vector<std::jthread> threads_;
};

}  // namespace novra::app::updates
