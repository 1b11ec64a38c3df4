/*
 * Cancelling is cooperative: the registry sets a shared atomic flag and leaves it to the cook
 * holding that flag to act on it. An entry goes in with start and comes out with finish, and the
 * list is touched only under the mutex.
 */
#include "novra-substance/cook_registry.hpp"

#include <algorithm>

namespace novra::substance {

bool sbs_request_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

std::string_view sbs_request_group(std::string_view id) {
  const std::size_t colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(0, colon);
}

CancelFlag SbsCookRegistry::start(std::string_view chip, std::string_view request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::string_view group = sbs_request_group(request_id);
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    // Ids "wood:1" and "wood:2" share the group "wood", as does a bare "wood"; flagged entries
    // stay listed until their own finish.
    if (e.chip == chip && sbs_request_group(e.request_id) == group) e.flag->exchange(true);
  }
  entries_.push_back({std::string(chip), std::string(request_id), flag});
  return flag;
}

void SbsCookRegistry::finish(const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  // Compared by pointer, since an older and a newer cook may carry the same chip and id.
  std::erase_if(entries_, [&](const Entry& e) { return e.flag == flag; });
}

void SbsCookRegistry::cancel(std::string_view chip, std::string_view request_id) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.chip == chip && e.request_id == request_id) e.flag->exchange(true);
  }
}

std::size_t SbsCookRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace novra::substance
