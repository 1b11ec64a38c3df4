#pragma once
// A value and the one lock that guards it.
#include <mutex>
#include <utility>

namespace novra::core {

template <typename T>
struct Guarded {
  mutable std::mutex mutex;
  T value;

  Guarded() = default;
  explicit Guarded(T v) : value(std::move(v)) {}
};

}  // namespace novra::core
