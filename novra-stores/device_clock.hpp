#pragma once
// This device's hybrid logical clock in a catalog store: readings stamp every
// cell it writes; it follows the wall clock, never moves back, and is pulled
// up to what other devices have written before this one writes again.
#include <cstdint>

#include "novra-core/vault_records.hpp"
#include "novra-stores/catalog_store.hpp"

namespace novra::stores {

// How far ahead of now another device's reading may lie and still be
// followed: a clock set far into the future would otherwise pin every later
// write of this device to its value.
inline constexpr std::int64_t kMaxClockLeadMs = 24 * 60 * 60 * 1000;

// max(now, clock + 1), saturating at the largest reading; persisted to
// "device.json" (a failed write is ignored).
std::int64_t hlc_tick(CatalogStore& store, std::int64_t now_ms);
// Raises the clock to the largest reading found in the library's state
// documents, ignoring readings more than kMaxClockLeadMs ahead of `now_ms`.
void raise_hlc_from_library(CatalogStore& store, std::int64_t now_ms);
// The largest reading a state document holds (document clock, asset cells,
// aliases, materials, activity), none above `limit`.
std::int64_t state_doc_max_reading(const core::StateDoc& doc, std::int64_t limit, bool* capped = nullptr);
// The smallest reading of the document above `limit`; the largest reading
// there is when none is.
std::int64_t state_doc_first_reading_past(const core::StateDoc& doc, std::int64_t limit);

}  // namespace novra::stores
