#include "novra-stores/library_state.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "novra-core/timefmt.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/document.hpp"

namespace novra::stores {

std::vector<LoadedStateDoc> load_state_folder(const std::filesystem::path& dir) {
  std::vector<LoadedStateDoc> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    auto name = file_name_text(path);
    if (!name || path.extension() != ".json") continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // a folder named like a document, silently
    StateDocLoad loaded = load_state_doc(path);
    if (!loaded.doc) continue;
    out.push_back(LoadedStateDoc{path, std::move(*loaded.doc)});
  }
  return out;
}

MergedLibraryState load_library_state_docs(const CatalogStore& store) {
  auto dir = library_state_dir(store.roots);
  if (!dir) return {};
  std::vector<StateDoc> docs;
  for (LoadedStateDoc& loaded : load_state_folder(*dir)) docs.push_back(std::move(loaded.doc));
  // A clock this far ahead is not followed by this device's own clock either.
  return core::vault_merge_states(docs, core::now_unix_ms() + kMaxClockLeadMs);
}

namespace {

using File = StateFolderCache::File;

// A file read this long after its last change is taken to be unchanged
// while its stamp is: longer than the coarsest clock of the file systems a
// shared folder sits on.
constexpr std::int64_t kSettleNs = 2'000'000'000;

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// One listed document, from what the cache held for its name when its file
// is unchanged; `reparsed` is set when it had to be parsed again.
std::optional<File> refresh_file(const std::filesystem::path& path, std::string name, File* held, bool& reparsed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  File f;
  f.name = std::move(name);
  f.stamp = StateFileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
  if (held && held->settled && held->stamp == f.stamp) {
    f.digest = held->digest;
    f.settled = true;
    f.doc = std::move(held->doc);
    return f;
  }
  f.settled = now_ns() - std::max(f.stamp.mtime_ns, f.stamp.ctime_ns) > kSettleNs;
  ReadOutcome raw = read_document_bytes(path);
  if (raw.state == LoadState::missing) return std::nullopt;
  if (raw.state != LoadState::loaded) {
    reparsed = reparsed || (held && held->doc);
    return f;  // unreadable: reported by the read, no document
  }
  f.digest = std::hash<std::string_view>{}(raw.bytes);
  if (held && held->digest == f.digest) {
    f.doc = std::move(held->doc);
    return f;
  }
  reparsed = true;
  StateDocLoad loaded = load_state_doc(path);
  f.doc = std::move(loaded.doc);
  return f;
}

}  // namespace

std::shared_ptr<const MergedLibraryState> library_state(CatalogStore& store) {
  StateFolderCache& cache = store.state_cache;
  const std::int64_t horizon = core::now_unix_ms() + kMaxClockLeadMs;
  auto dir = library_state_dir(store.roots);
  if (cache.dir != dir) {
    cache.dir = dir;
    cache.files.clear();
    cache.merged.reset();
  }
  bool changed = !cache.merged || horizon >= cache.merged_until;
  std::vector<File> files;
  if (dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec), end;
    std::size_t next = 0;  // where the cache's files are expected to go on
    for (; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      auto name = file_name_text(path);
      if (!name || path.extension() != ".json") continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      File* held = nullptr;
      if (next < cache.files.size() && cache.files[next].name == *name) {
        held = &cache.files[next];
      } else {
        changed = true;  // a document came, went or moved in the listing
        for (File& f : cache.files)
          if (f.name == *name) held = &f;
      }
      if (held) next = static_cast<std::size_t>(held - cache.files.data()) + 1;
      bool reparsed = false;
      if (auto f = refresh_file(path, std::move(*name), held, reparsed)) files.push_back(std::move(*f));
      else changed = true;
      changed = changed || reparsed;
    }
  }
  if (files.size() != cache.files.size()) changed = true;
  cache.files = std::move(files);
  if (!changed) return cache.merged;

  std::vector<StateDoc> docs;
  for (File& f : cache.files)
    if (f.doc) docs.push_back(std::move(*f.doc));
  auto merged = std::make_shared<MergedLibraryState>(core::vault_merge_states(docs, horizon));
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
  for (const StateDoc& doc : docs) until = std::min(until, state_doc_first_reading_past(doc, horizon));
  std::size_t k = 0;
  for (File& f : cache.files)
    if (f.doc) f.doc = std::move(docs[k++]);
  cache.merged = std::move(merged);
  cache.merged_until = until;
  cache.generation = next_catalog_generation();
  return cache.merged;
}

std::optional<MergedAssetState> library_asset_state(CatalogStore& store, std::string_view key) {
  std::shared_ptr<const MergedLibraryState> merged = library_state(store);
  std::string lookup(key);
  if (auto alias = merged->aliases.find(lookup); alias != merged->aliases.end()) lookup = alias->second;
  auto it = merged->assets.find(lookup);
  if (it == merged->assets.end()) return std::nullopt;
  return it->second;
}

}  // namespace novra::stores
