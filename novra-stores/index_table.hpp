#pragma once
// A root's catalog index as the store holds it in memory: one fixed-size
// record per entry, numbers in place and every text in one pool owned by the
// table. A library of a million files costs a few hundred bytes per entry
// this way, where a list of IndexEntry costs several times that in small
// heap blocks. Entries are read through views (IndexRow) or copied out whole
// as IndexEntry where a caller changes them.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-stores/index_entry.hpp"

namespace novra::stores {

// A text of the table's pool.
struct PooledText {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

struct PackedEntry {
  std::uint64_t sizeBytes = 0;
  std::int64_t mtimeMs = 0;
  std::uint64_t triCount = 0;
  std::int64_t hashedAtMs = 0;
  std::int64_t indexedAtMs = 0;
  std::uint64_t inode = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t meshCount = 0;
  PooledText id, relPath, ext, channelRole, materialKey, thumbRel, fileIdHint, error, relPathBytes;
  std::uint16_t present = 0;  // PackedField bits of the optional members that are set
  std::uint8_t channels = 0;
  std::uint8_t bitDepth = 0;
  Hydration hydration = Hydration::hydrated;
  AssetKind kind = AssetKind::image;
  ThumbState thumbState = ThumbState::pending;
  bool hdr = false;
};

enum PackedField : std::uint16_t {
  kHasWidth = 1 << 0,
  kHasHeight = 1 << 1,
  kHasChannels = 1 << 2,
  kHasBitDepth = 1 << 3,
  kHasHdr = 1 << 4,
  kHasTriCount = 1 << 5,
  kHasMeshCount = 1 << 6,
  kHasChannelRole = 1 << 7,
  kHasMaterialKey = 1 << 8,
  kHasThumbRel = 1 << 9,
  kHasFileIdHint = 1 << 10,
  kHasHashedAt = 1 << 11,
  kHasIndexedAt = 1 << 12,
  kHasError = 1 << 13,
  kHasRelPathBytes = 1 << 14,
  kHasInode = 1 << 15,
};

class IndexTable;

// One entry of a table, valid while the table is neither changed nor gone.
class IndexRow {
 public:
  IndexRow(const IndexTable& table, std::size_t at) : table_(&table), at_(at) {}

  const PackedEntry& packed() const;
  std::string_view id() const;
  std::string_view relPath() const;
  std::string_view ext() const;
  std::uint64_t sizeBytes() const { return packed().sizeBytes; }
  std::int64_t mtimeMs() const { return packed().mtimeMs; }
  Hydration hydration() const { return packed().hydration; }
  AssetKind kind() const { return packed().kind; }
  ThumbState thumbState() const { return packed().thumbState; }
  std::optional<std::uint32_t> width() const { return has(kHasWidth) ? std::optional(packed().width) : std::nullopt; }
  std::optional<std::uint32_t> height() const {
    return has(kHasHeight) ? std::optional(packed().height) : std::nullopt;
  }
  std::optional<std::string_view> materialKey() const;
  std::optional<std::string_view> thumbRel() const;
  bool has(PackedField f) const { return (packed().present & f) != 0; }

  // The whole entry, as read from the index file.
  IndexEntry entry() const;

 private:
  const IndexTable* table_;
  std::size_t at_;
};

class IndexTable {
 public:
  IndexTable() = default;
  explicit IndexTable(const std::vector<IndexEntry>& entries);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  IndexRow operator[](std::size_t at) const { return IndexRow(*this, at); }
  void reserve(std::size_t entries, std::size_t text_bytes);
  void push_back(const IndexEntry& entry);
  // Appends a record whose texts were already added with add_text.
  void push_back(const PackedEntry& packed) { rows_.push_back(packed); }
  // Adds bytes to the pool; a table holds at most 4 GiB of text.
  PooledText add_text(std::string_view text);
  void clear() { rows_.clear(), pool_.clear(); }

  std::string_view text(PooledText t) const { return std::string_view(pool_).substr(t.at, t.size); }
  const PackedEntry& packed(std::size_t at) const { return rows_[at]; }
  std::vector<IndexEntry> entries() const;
  // The copy that callers written for a plain list of entries take.
  operator std::vector<IndexEntry>() const { return entries(); }
  // Memory held, for the benchmarks.
  std::size_t bytes_held() const { return rows_.capacity() * sizeof(PackedEntry) + pool_.capacity(); }

  // Iteration gives each entry copied out whole; views are cheaper where
  // only some members are read.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = IndexEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = IndexEntry;
    Iterator(const IndexTable* t, std::size_t at) : t_(t), at_(at) {}
    IndexEntry operator*() const { return (*t_)[at_].entry(); }
    Iterator& operator++() { return ++at_, *this; }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    const IndexTable* t_;
    std::size_t at_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, rows_.size()); }

  friend bool operator==(const IndexTable& a, const std::vector<IndexEntry>& b);

 private:
  std::vector<PackedEntry> rows_;
  std::string pool_;
};

// Reads the text of an index file straight into a table, without building a
// JSON value. It takes the common form the program writes (objects of known
// members, integers, plain or simply escaped strings) and declines anything
// else with none; the caller then reads the text with the strict reader,
// which either gives the same entries or the error the file is reported with.
std::optional<IndexTable> read_index_table_text(std::string_view text);

}  // namespace novra::stores
