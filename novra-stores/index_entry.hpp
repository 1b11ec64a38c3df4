#pragma once
// One scanned file's catalog entry, as stored in a vault root's index file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_enums.hpp"

namespace novra::stores {

struct IndexEntry {
  std::string id;
  std::string relPath;
  std::uint64_t sizeBytes = 0;
  std::int64_t mtimeMs = 0;
  Hydration hydration = Hydration::hydrated;
  AssetKind kind = AssetKind::image;
  std::string ext;
  ThumbState thumbState = ThumbState::pending;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint8_t> channels;
  std::optional<std::uint8_t> bitDepth;
  std::optional<bool> hdr;
  std::optional<std::uint64_t> triCount;
  std::optional<std::uint32_t> meshCount;
  std::optional<std::string> channelRole;
  std::optional<std::string> materialKey;
  std::optional<std::string> thumbRel;
  std::optional<std::string> fileIdHint;
  std::optional<std::int64_t> hashedAtMs;
  std::optional<std::int64_t> indexedAtMs;
  std::optional<std::string> error;
  // The name below the root exactly as the file system holds it, when it is
  // not relPath (a name that is not NFC UTF-8 on disk): the file is opened by
  // it, while relPath and the id stay normalised.
  std::optional<std::vector<std::uint8_t>> relPathBytes;
  // The file's inode when it was indexed: a file replaced by another of the
  // same size and time (a save through a new file and a rename) has a new one.
  std::optional<std::uint64_t> inode;
  bool operator==(const IndexEntry&) const = default;
};

core::json::Result<IndexEntry> read_index_entry(core::json::ValueRef v);
void write_json(core::json::Writer& w, const IndexEntry& e);

}  // namespace novra::stores
