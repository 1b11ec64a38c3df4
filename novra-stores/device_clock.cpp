/*
 * Moves the clock in the store's identity and reads clock values out of state documents. A tick
 * and a raise from the library both change the clock in memory first and then save it through one
 * helper, which respects an identity file that must be kept. The two document searches share one
 * walk over the readings and differ in whether slot cells take part.
 */
#include "novra-stores/device_clock.hpp"

#include <cstdio>
#include <limits>

#include "novra-stores/library_state.hpp"

namespace novra::stores {
namespace {

void persist_identity(const CatalogStore& store) {
  // With the file kept, the clock still advances in memory but lasts only as long as this store.
  if (store.identity_file_kept) return;
  (void)write_device_identity(store.identity, store.dir / "device.json");
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // A sum overflows only when both operands have the same sign, so the sign of `b` tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::int64_t hlc_tick(CatalogStore& store, std::int64_t now_ms) {
  // With the clock at 1000, a tick at wall time 900 gives 1001 and one at 5000 gives 5000.
  std::int64_t next = saturating_add(store.identity.hlc, 1);
  if (next <= now_ms) next = now_ms;
  store.identity.hlc = next;
  persist_identity(store);
  return next;
}

namespace {

// The clock readings a document holds: its own clock, asset cells, aliases,
// materials and activity. A slot map's reading is its "slots.set" activity
// entry's too, but the merge ranks the cell by its own: `with_slots` adds it.
template <typename F>
void for_each_reading(const core::StateDoc& doc, bool with_slots, F&& see) {
  see(doc.hlc);
  for (const auto& [key, a] : doc.assets) {
    if (a.fields.rating) see(a.fields.rating->hlc);
    if (a.fields.favorite) see(a.fields.favorite->hlc);
    if (a.fields.description) see(a.fields.description->hlc);
    if (with_slots && a.fields.slots) see(a.fields.slots->hlc);
    for (const auto& [tag, cell] : a.tags) see(cell.hlc);
    if (a.thumb) see(a.thumb->hlc);
    if (a.stats) see(a.stats->hlc);
    see(a.deleted.hlc);
  }
  for (const auto& [key, cell] : doc.aliases) see(cell.hlc);
  for (const auto& [key, cell] : doc.materials) see(cell.hlc);
  for (const core::ActivityEntry& e : doc.activity) see(e.hlc);
}

}  // namespace

std::int64_t state_doc_max_reading(const core::StateDoc& doc, std::int64_t limit, bool* capped) {
  // Stays at the smallest value when no reading is within the limit, which the caller's comparison
  // then ignores. For readings 100, 250 and 900 with limit 300 the answer is 250 and `capped`
  // becomes true.
  std::int64_t best = std::numeric_limits<std::int64_t>::min();
  bool over = false;
  for_each_reading(doc, false, [&](std::int64_t r) {
    if (r > limit) over = true;
    else if (r > best) best = r;
  });
  if (capped) *capped = over;
  return best;
}

std::int64_t state_doc_first_reading_past(const core::StateDoc& doc, std::int64_t limit) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  for_each_reading(doc, true, [&](std::int64_t r) {
    if (r > limit && r < first) first = r;
  });
  return first;
}

void raise_hlc_from_library(CatalogStore& store, std::int64_t now_ms) {
  auto dir = library_state_dir(store.roots);
  if (!dir) return;
  std::int64_t limit = saturating_add(now_ms, kMaxClockLeadMs);
  std::int64_t best = store.identity.hlc;
  for (const LoadedStateDoc& loaded : load_state_folder(*dir)) {
    bool capped = false;
    // A document with readings past the limit still counts through its readings within it.
    std::int64_t doc_max = state_doc_max_reading(loaded.doc, limit, &capped);
    if (capped)
      std::fprintf(stderr, "[novra-stores] %s holds clock readings more than 24 hours ahead; not following them\n",
                   loaded.path.c_str());
    if (doc_max > best) best = doc_max;
  }
  // When nothing larger was found, "device.json" is not rewritten.
  if (best <= store.identity.hlc) return;
  store.identity.hlc = best;
  persist_identity(store);
}

}  // namespace novra::stores
