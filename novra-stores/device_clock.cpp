#include "novra-stores/device_clock.hpp"

#include <cstdio>
#include <limits>

#include "novra-stores/library_state.hpp"

namespace novra::stores {
namespace {

void persist_identity(const CatalogStore& store) {
  if (store.identity_file_kept) return;
  (void)write_device_identity(store.identity, store.dir / "device.json");
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::int64_t hlc_tick(CatalogStore& store, std::int64_t now_ms) {
  std::int64_t next = saturating_add(store.identity.hlc, 1);
  if (next <= now_ms) next = now_ms;
  store.identity.hlc = next;
  persist_identity(store);
  return next;
}

std::int64_t state_doc_max_reading(const core::StateDoc& doc, std::int64_t limit, bool* capped) {
  std::int64_t best = std::numeric_limits<std::int64_t>::min();
  bool over = false;
  auto see = [&](std::int64_t r) {
    if (r > limit) over = true;
    else if (r > best) best = r;
  };
  see(doc.hlc);
  for (const auto& [key, a] : doc.assets) {
    if (a.fields.rating) see(a.fields.rating->hlc);
    if (a.fields.favorite) see(a.fields.favorite->hlc);
    if (a.fields.description) see(a.fields.description->hlc);
    for (const auto& [tag, cell] : a.tags) see(cell.hlc);
    if (a.thumb) see(a.thumb->hlc);
    if (a.stats) see(a.stats->hlc);
    see(a.deleted.hlc);
  }
  for (const auto& [key, cell] : doc.aliases) see(cell.hlc);
  for (const auto& [key, cell] : doc.materials) see(cell.hlc);
  for (const core::ActivityEntry& e : doc.activity) see(e.hlc);
  if (capped) *capped = over;
  return best;
}

void raise_hlc_from_library(CatalogStore& store, std::int64_t now_ms) {
  auto dir = library_state_dir(store.roots);
  if (!dir) return;
  std::int64_t limit = saturating_add(now_ms, kMaxClockLeadMs);
  std::int64_t best = store.identity.hlc;
  for (const LoadedStateDoc& loaded : load_state_folder(*dir)) {
    bool capped = false;
    std::int64_t doc_max = state_doc_max_reading(loaded.doc, limit, &capped);
    if (capped)
      std::fprintf(stderr, "[novra-stores] %s holds clock readings more than 24 hours ahead; not following them\n",
                   loaded.path.c_str());
    if (doc_max > best) best = doc_max;
  }
  if (best <= store.identity.hlc) return;
  store.identity.hlc = best;
  persist_identity(store);
}

}  // namespace novra::stores
