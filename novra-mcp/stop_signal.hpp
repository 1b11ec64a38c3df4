#pragma once
// The stop signal of one server run: a one-way switch with one sender. The
// sender flips it by sending or by going away, so a listener never outlives
// the record that owns the sender.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace novra::mcp {

class StopFlag {
 public:
  void fire();
  bool fired() const;
  // Runs `f` once when the flag fires (at once, on this thread, when it has).
  void on_fire(std::function<void()> f);

 private:
  mutable std::mutex mutex_;  // guards fired_ and waiters_
  bool fired_ = false;
  std::vector<std::function<void()>> waiters_;
};

class StopSender {
 public:
  StopSender() : flag_(std::make_shared<StopFlag>()) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();

  void send() const {
    if (flag_) flag_->fire();
  }
  std::shared_ptr<StopFlag> receiver() const { return flag_; }

 private:
  std::shared_ptr<StopFlag> flag_;
};

}  // namespace novra::mcp
