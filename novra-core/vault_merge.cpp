#include "novra-core/vault_merge.hpp"

#include <algorithm>
#include <compare>

namespace novra::core {
namespace {

// Trackers hold views into the documents, which outlive the call; winners are
// copied out once at the end.
template <typename T>
using Tracker = NewestCell<T, std::string_view>;

using AliasTable = std::map<std::string_view, std::string_view>;

struct Working {
  Tracker<const std::string*> description;
  Tracker<const std::string*> thumb;
  Tracker<bool> favorite;
  Tracker<std::uint8_t> rating;
  Tracker<bool> deleted;
  Tracker<const SlotMap*> slots;
  Tracker<const VaultBakedStats*> stats;
  std::map<std::string_view, Tracker<bool>> tags;
};

template <typename Table>
auto resolve_in(std::string_view key, const Table& table) -> std::string_view {
  if (table.empty()) return key;
  std::string_view current = key;
  std::vector<std::string_view> seen{key};
  for (std::size_t round = 0; round <= table.size(); ++round) {
    auto it = table.find(current);
    if (it == table.end()) return current;
    std::string_view target = it->second;
    if (target == current) return current;
    if (std::find(seen.begin(), seen.end(), target) != seen.end()) return *std::min_element(seen.begin(), seen.end());
    seen.push_back(target);
    current = target;
  }
  return current;
}

// keep_newest_cell, with every reading within the horizon ranked above every
// reading past it.
struct HorizonRule {
  std::int64_t horizon;

  template <typename T, typename V>
  bool keep(Tracker<T>& tracker, V&& value, std::int64_t hlc, std::string_view device) const {
    const bool offer_within = hlc <= horizon;
    if (tracker.held() && offer_within != (tracker.hlc <= horizon)) {
      if (!offer_within) return false;
      tracker.device.reset();  // the held cell is past the horizon: the offer takes its place
    }
    return keep_newest_cell(tracker, std::forward<V>(value), hlc, device);
  }
};

std::strong_ordering compare_d(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() <=> b.has_value();
  return a->compare(*b) <=> 0;
}

}  // namespace

std::string resolve_alias_chain(std::string_view key, const std::map<std::string, std::string>& table) {
  std::map<std::string_view, std::string_view> views;
  for (const auto& [k, v] : table) views.emplace(k, v);
  return std::string(resolve_in(key, views));
}

void keep_newest_text_cell(NewestCell<std::string>& tracker, std::string text, std::int64_t hlc,
                           std::string_view device) {
  keep_newest_cell(tracker, std::move(text), hlc, device);
}

bool activity_newest_first(const ActivityRecord& a, const ActivityRecord& b) {
  const ActivityEntry& x = *a.entry;
  const ActivityEntry& y = *b.entry;
  if (x.hlc != y.hlc) return x.hlc > y.hlc;
  if (auto c = a.deviceId.compare(b.deviceId); c != 0) return c > 0;
  if (auto c = x.op.compare(y.op); c != 0) return c > 0;
  if (auto c = x.e.compare(y.e); c != 0) return c > 0;
  if (auto c = compare_d(x.d, y.d); c != 0) return c > 0;
  return x.ts > y.ts;
}

MergedLibraryState vault_merge_states(const std::vector<StateDoc>& docs, std::int64_t horizon) {
  MergedLibraryState out;
  const HorizonRule rule{horizon};

  std::map<std::string_view, Tracker<std::string_view>> alias_trackers;
  for (const StateDoc& doc : docs)
    for (const auto& [key, cell] : doc.aliases)
      rule.keep(alias_trackers[key], std::string_view(cell.v), cell.hlc, doc.deviceId);
  AliasTable table;
  for (const auto& [key, tracker] : alias_trackers) table.emplace(key, tracker.value);
  for (const auto& [key, target] : table) out.aliases.emplace(key, resolve_in(key, table));

  std::map<std::string_view, Working> working;
  for (const StateDoc& doc : docs) {
    std::string_view dev = doc.deviceId;
    auto hint = working.end();
    for (const auto& [key, asset] : doc.assets) {
      std::string_view canonical = resolve_in(std::string_view(key), table);
      // Keys arrive in ascending order; without aliases the next record goes right after the last.
      hint = working.try_emplace(hint, canonical);
      Working& w = hint->second;
      const AssetFields& f = asset.fields;
      if (f.favorite) rule.keep(w.favorite, f.favorite->v, f.favorite->hlc, dev);
      if (f.rating) rule.keep(w.rating, f.rating->v, f.rating->hlc, dev);
      if (f.description) rule.keep(w.description, &f.description->v, f.description->hlc, dev);
      if (f.slots) rule.keep(w.slots, &f.slots->v, f.slots->hlc, dev);
      if (asset.thumb) rule.keep(w.thumb, &asset.thumb->v, asset.thumb->hlc, dev);
      if (asset.stats) rule.keep(w.stats, &asset.stats->v, asset.stats->hlc, dev);
      rule.keep(w.deleted, asset.deleted.v, asset.deleted.hlc, dev);
      for (const auto& [tag, cell] : asset.tags) rule.keep(w.tags[tag], cell.on, cell.hlc, dev);
    }
  }
  auto out_hint = out.assets.end();
  for (const auto& [key, w] : working) {
    MergedAssetState m;
    if (w.stats.held()) m.stats = *w.stats.value;
    if (w.description.held()) m.description = *w.description.value;
    if (w.thumb.held()) m.thumb = *w.thumb.value;
    if (w.rating.held()) m.rating = w.rating.value;
    if (w.favorite.held()) m.favorite = w.favorite.value;
    if (w.slots.held()) m.slots = *w.slots.value;
    m.deleted = w.deleted.held() && w.deleted.value;
    for (const auto& [tag, t] : w.tags)
      if (t.value) m.tags.emplace_back(tag);  // map order: ascending and distinct already
    out_hint = out.assets.emplace_hint(out_hint, std::string(key), std::move(m));
  }

  std::map<std::string_view, Tracker<const VaultMaterial*>> materials;
  for (const StateDoc& doc : docs)
    for (const auto& [key, cell] : doc.materials) rule.keep(materials[key], &cell.v, cell.hlc, doc.deviceId);
  for (const auto& [key, t] : materials) out.materials.emplace(key, *t.value);

  std::vector<ActivityRecord> records;
  for (const StateDoc& doc : docs)
    for (const ActivityEntry& e : doc.activity) records.push_back(ActivityRecord{doc.deviceId, doc.user, &e});
  std::stable_sort(records.begin(), records.end(), activity_newest_first);
  out.activity.reserve(records.size());
  for (const ActivityRecord& r : records)
    out.activity.push_back(
        MergedActivityEntry{std::string(r.user), r.entry->op, r.entry->e, r.entry->d, r.entry->hlc, r.entry->ts});
  return out;
}

}  // namespace novra::core
