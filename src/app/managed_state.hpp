#pragma once
// The registry of managed state: one object per type, registered at start and
// owned by the registry for the life of the application. Commands look their
// state up by type on every call.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace novra::app {

class ManagedState {
 public:
  // Each type may be registered once; a second registration is a
  // programming error that stops the program.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    if (!inserted) std::abort();
  }

  // The registered object, made with T() and registered by the first call
  // that finds none.
  template <typename T>
  std::shared_ptr<T> get_or_manage() {
    std::lock_guard lock(mutex_);
    auto& slot = objects_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

  template <typename T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(get(std::type_index(typeid(T))));
  }

  std::shared_ptr<void> get(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(type);
    return it == objects_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;  // guards objects_
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace novra::app
