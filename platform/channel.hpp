#pragma once
// A queue between threads with optional capacity and deadlines on both ends.
// Closing it lets receivers take what is left, then gives them `closed`;
// senders get `closed` at once.
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"

namespace novra::platform {

enum class ChannelError : std::uint8_t { closed, timed_out, full, empty };

template <typename T>
class Channel {
 public:
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  explicit Channel(std::size_t capacity = unbounded, Clock& clock = steady_clock())
      : capacity_(capacity == 0 ? 1 : capacity), clock_(clock) {}

  // Waits for room until `deadline` (for ever without one).
  [[nodiscard]] std::expected<void, ChannelError> send(T value, std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto room = [&] { return closed_ || items_.size() < capacity_; };
    if (!wait(lock, not_full_, deadline, room)) return std::unexpected(ChannelError::timed_out);
    if (closed_) return std::unexpected(ChannelError::closed);
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return {};
  }

  [[nodiscard]] std::expected<void, ChannelError> try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(ChannelError::closed);
    if (items_.size() >= capacity_) return std::unexpected(ChannelError::full);
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return {};
  }

  // Waits for an item until `deadline` (for ever without one).
  [[nodiscard]] std::expected<T, ChannelError> recv(std::optional<Clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    if (!wait(lock, not_empty_, deadline, ready)) return std::unexpected(ChannelError::timed_out);
    return take();
  }

  [[nodiscard]] std::expected<T, ChannelError> recv_for(Clock::duration timeout) { return recv(clock_.now() + timeout); }

  [[nodiscard]] std::expected<T, ChannelError> try_recv() {
    std::lock_guard lock(mutex_);
    if (items_.empty() && !closed_) return std::unexpected(ChannelError::empty);
    return take();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  template <typename Ready>
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<Clock::time_point> deadline,
            Ready ready) {
    if (!deadline) {
      cv.wait(lock, ready);
      return true;
    }
    return clock_.wait_until(lock, cv, *deadline, ready);
  }

  // Lock held; the queue is not empty or the channel is closed.
  [[nodiscard]] std::expected<T, ChannelError> take() {
    if (items_.empty()) return std::unexpected(ChannelError::closed);
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  Clock& clock_;
  mutable std::mutex mutex_;  // guards items_ and closed_
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace novra::platform
