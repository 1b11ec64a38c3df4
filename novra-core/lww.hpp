#pragma once
// The last-writer-wins rule that decides between two stamped cells: the
// greater clock reading wins (signed), an equal reading goes to the byte-wise
// greater device id, and an exact tie keeps the cell already held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace novra::core {

// True when the offer (hlc, device) beats the held (held_hlc, held_device).
inline bool lww_offer_wins(std::int64_t hlc, std::string_view device, std::int64_t held_hlc,
                           std::string_view held_device) {
  if (hlc != held_hlc) return hlc > held_hlc;
  return device.compare(held_device) > 0;  // char_traits<char> compares bytes unsigned
}

// The cell held so far while cells are offered one by one. `Id` is the owned
// device id (std::string) or a view into records that outlive the tracker.
template <typename T, typename Id = std::string>
struct NewestCell {
  T value{};
  std::int64_t hlc = 0;
  std::optional<Id> device;  // none: nothing held yet

  bool held() const { return device.has_value(); }
};

// Takes the offer when nothing is held or the offer wins; returns whether it did.
template <typename T, typename Id, typename V>
bool keep_newest_cell(NewestCell<T, Id>& tracker, V&& value, std::int64_t hlc, std::string_view device) {
  if (tracker.device && !lww_offer_wins(hlc, device, tracker.hlc, *tracker.device)) return false;
  tracker.value = std::forward<V>(value);
  tracker.hlc = hlc;
  tracker.device = Id(device);
  return true;
}

}  // namespace novra::core
