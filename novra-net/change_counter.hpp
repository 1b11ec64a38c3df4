#pragma once
// The gateway's change counter: every change of its targets, its tunnel
// dialer or the on/off switch adds one, and every subscriber is told at
// once, so that each tunnelled connection can close itself.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace novra::net {

class ChangeCounter {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();
    // The counter's value when the subscription began.
    std::uint64_t snapshot() const { return snapshot_; }

   private:
    friend class ChangeCounter;
    Subscription(ChangeCounter* counter, std::uint64_t id, std::uint64_t snapshot)
        : counter_(counter), id_(id), snapshot_(snapshot) {}
    ChangeCounter* counter_ = nullptr;
    std::uint64_t id_ = 0;
    std::uint64_t snapshot_ = 0;
  };

  std::uint64_t value() const;
  // `on_change` runs on the thread that marks a change, for every change
  // until the subscription goes; it must not block.
  Subscription subscribe(std::function<void()> on_change);
  void mark_changed();

 private:
  void unsubscribe(std::uint64_t id);

  // Held while a change's callbacks run, so that a subscription that ends
  // never sees its callback run afterwards.
  mutable std::mutex mutex_;  // guards value_, listeners_ and next_id_
  std::uint64_t value_ = 0;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace novra::net
