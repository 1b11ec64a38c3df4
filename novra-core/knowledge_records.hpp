#pragma once
// The records of the knowledge index: documents and their text chunks, and
// the watched folders they may come from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/timefmt.hpp"

namespace novra::core {

struct KnowledgeChunk {
  std::string id;
  std::string text;
  std::optional<std::int64_t> page;
  std::optional<std::string> section;

  bool operator==(const KnowledgeChunk&) const = default;
};

struct KnowledgeDocument {
  std::string id;
  std::string name;
  DateTime addedAt;
  std::int64_t pageCount = 0;
  std::vector<KnowledgeChunk> chunks;
  std::optional<std::string> sourcePath;
  std::optional<DateTime> sourceModified;
  std::optional<std::string> folderID;
  std::optional<std::string> sourceType;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> resource;
  std::optional<std::string> sourceKey;
  std::optional<std::uint64_t> sourceHash;

  bool operator==(const KnowledgeDocument&) const = default;
};

struct WatchedFolder {
  std::string id;
  std::string path;
  DateTime addedAt;

  bool operator==(const WatchedFolder&) const = default;
};

}  // namespace novra::core
