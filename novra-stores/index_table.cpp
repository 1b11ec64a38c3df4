/*
 * Packs index entries into fixed-size rows plus one shared text pool, unpacks them again, and
 * fills such a table straight from JSON text. Adding an entry copies its texts to the pool and
 * keeps an offset and length in the row, with a bit in `present` for each optional member that is
 * set; a row view resolves those offsets through its table. The JSON path runs a cursor over the
 * text, matches member names to enum positions and writes packed records without an `IndexEntry`
 * in between. Its helpers report failure as false, which the entry point turns into an empty
 * optional.
 */
#include "novra-stores/index_table.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <type_traits>
#include <stdexcept>

#include "novra-core/text.hpp"

namespace novra::stores {

// The row is looked up by index on each call and the index is not range-checked, so a row made
// with `at` equal to or above `size()` must not be read. The texts returned by the accessors below
// are views into the table's pool, not copies.
const PackedEntry& IndexRow::packed() const { return table_->packed(at_); }
std::string_view IndexRow::id() const { return table_->text(packed().id); }
std::string_view IndexRow::relPath() const { return table_->text(packed().relPath); }
std::string_view IndexRow::ext() const { return table_->text(packed().ext); }

// The bit in `present` decides, not the length: an unset text and a set but empty one both have
// the pooled value {0, 0}.
std::optional<std::string_view> IndexRow::materialKey() const {
  if (!has(kHasMaterialKey)) return std::nullopt;
  return table_->text(packed().materialKey);
}

std::optional<std::string_view> IndexRow::thumbRel() const {
  if (!has(kHasThumbRel)) return std::nullopt;
  return table_->text(packed().thumbRel);
}

// The reverse of `push_back(const IndexEntry&)`: a member added to one must be added to the other,
// or it is lost on the way through the table. The result owns its texts and so outlives the table.
IndexEntry IndexRow::entry() const {
  const PackedEntry& p = packed();
  const IndexTable& t = *table_;
  IndexEntry e;
  e.id = t.text(p.id);
  e.relPath = t.text(p.relPath);
  e.sizeBytes = p.sizeBytes;
  e.mtimeMs = p.mtimeMs;
  e.hydration = p.hydration;
  e.kind = p.kind;
  e.ext = t.text(p.ext);
  e.thumbState = p.thumbState;
  // Both helpers leave `out` untouched when the bit is clear, so an unset member stays an empty
  // optional instead of becoming 0 or "".
  auto text = [&](PackedField f, PooledText v, std::optional<std::string>& out) {
    if (p.present & f) out = std::string(t.text(v));
  };
  auto number = [&](PackedField f, auto v, auto& out) {
    if (p.present & f) out = v;
  };
  number(kHasWidth, p.width, e.width);
  number(kHasHeight, p.height, e.height);
  number(kHasChannels, p.channels, e.channels);
  number(kHasBitDepth, p.bitDepth, e.bitDepth);
  number(kHasHdr, p.hdr, e.hdr);
  number(kHasTriCount, p.triCount, e.triCount);
  number(kHasMeshCount, p.meshCount, e.meshCount);
  text(kHasChannelRole, p.channelRole, e.channelRole);
  text(kHasMaterialKey, p.materialKey, e.materialKey);
  text(kHasThumbRel, p.thumbRel, e.thumbRel);
  text(kHasFileIdHint, p.fileIdHint, e.fileIdHint);
  number(kHasHashedAt, p.hashedAtMs, e.hashedAtMs);
  number(kHasIndexedAt, p.indexedAtMs, e.indexedAtMs);
  text(kHasError, p.error, e.error);
  // Kept apart from the `text` helper because the target is a container of bytes, not a string;
  // the pool holds them as chars.
  if (p.present & kHasRelPathBytes) {
    std::string_view bytes = t.text(p.relPathBytes);
    e.relPathBytes.emplace(bytes.begin(), bytes.end());
  }
  number(kHasInode, p.inode, e.inode);
  return e;
}

// Goes over the entries twice, first to size the pool and then to fill it. The sum covers id,
// relPath, ext and thumbRel; the other texts are left out, so entries that carry them may make the
// pool grow while it is filled.
IndexTable::IndexTable(const std::vector<IndexEntry>& entries) {
  std::size_t text = 0;
  for (const IndexEntry& e : entries) text += e.id.size() + e.relPath.size() + e.ext.size() + e.thumbRel.value_or("").size();
  reserve(entries.size(), text);
  for (const IndexEntry& e : entries) push_back(e);
}

void IndexTable::reserve(std::size_t entries, std::size_t text_bytes) {
  rows_.reserve(entries);
  pool_.reserve(text_bytes);
}

// Places the bytes at the end of the pool and returns where they are: with 5 bytes in the pool,
// adding "png" gives {5, 3}. Equal texts are not shared; each call takes new space.
PooledText IndexTable::add_text(std::string_view text) {
  // An empty text takes no space, and {0, 0} reads back as an empty view even from an empty pool.
  if (text.empty()) return {};
  // Offsets and sizes are 32-bit, so the total must stay within 4294967295 bytes or the casts
  // below would cut them short. Checking before the append leaves the pool as it was when this
  // throws.
  if (pool_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("an index table holds at most 4 GiB of text");
  PooledText out{static_cast<std::uint32_t>(pool_.size()), static_cast<std::uint32_t>(text.size())};
  pool_.append(text);
  return out;
}

// The row goes in last, so if a text does not fit and `add_text` throws, the number of rows is
// unchanged; texts of this entry that were already added stay in the pool with no row pointing to
// them.
void IndexTable::push_back(const IndexEntry& e) {
  PackedEntry p;
  p.id = add_text(e.id);
  p.relPath = add_text(e.relPath);
  p.sizeBytes = e.sizeBytes;
  p.mtimeMs = e.mtimeMs;
  p.hydration = e.hydration;
  p.kind = e.kind;
  p.ext = add_text(e.ext);
  p.thumbState = e.thumbState;
  // The value and its bit are set together. An optional that holds "" still gets its bit, which is
  // how it differs from an unset one when read back.
  auto text = [&](PackedField f, const std::optional<std::string>& v, PooledText& out) {
    if (v) out = add_text(*v), p.present |= f;
  };
  auto number = [&](PackedField f, const auto& v, auto& out) {
    if (v) out = *v, p.present |= f;
  };
  number(kHasWidth, e.width, p.width);
  number(kHasHeight, e.height, p.height);
  number(kHasChannels, e.channels, p.channels);
  number(kHasBitDepth, e.bitDepth, p.bitDepth);
  number(kHasHdr, e.hdr, p.hdr);
  number(kHasTriCount, e.triCount, p.triCount);
  number(kHasMeshCount, e.meshCount, p.meshCount);
  text(kHasChannelRole, e.channelRole, p.channelRole);
  text(kHasMaterialKey, e.materialKey, p.materialKey);
  text(kHasThumbRel, e.thumbRel, p.thumbRel);
  text(kHasFileIdHint, e.fileIdHint, p.fileIdHint);
  number(kHasHashedAt, e.hashedAtMs, p.hashedAtMs);
  number(kHasIndexedAt, e.indexedAtMs, p.indexedAtMs);
  text(kHasError, e.error, p.error);
  // The pool is a plain byte store and checks no encoding, so these bytes may hold any values,
  // zero included; the length is kept beside the offset and no terminator is needed.
  if (e.relPathBytes) {
    p.relPathBytes = add_text(std::string_view(reinterpret_cast<const char*>(e.relPathBytes->data()), e.relPathBytes->size()));
    p.present |= kHasRelPathBytes;
  }
  number(kHasInode, e.inode, p.inode);
  rows_.push_back(p);
}

std::vector<IndexEntry> IndexTable::entries() const {
  std::vector<IndexEntry> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i].entry());
  return out;
}

// Compares entries copied out of the table, not packed rows: pool offsets depend on the order in
// which texts were added and say nothing about equality. Stops at the first difference.
bool operator==(const IndexTable& a, const std::vector<IndexEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i].entry() != b[i]) return false;
  return true;
}

namespace {

// The members of an entry, in the order the writer puts them.
enum Member : std::uint8_t {
  // The order carries meaning. The first eight, up to `mThumbState`, are the required members;
  // those from `mWidth` on are optional and may be null. Each value is also a bit position in a
  // 32-bit mask, which the 24 members fit.
  mId, mRelPath, mSizeBytes, mMtimeMs, mHydration, mKind, mExt, mThumbState, mWidth, mHeight, mChannels,
  mBitDepth, mHdr, mTriCount, mMeshCount, mChannelRole, mMaterialKey, mThumbRel, mFileIdHint, mHashedAtMs,
  mIndexedAtMs, mError, mRelPathBytes, mInode, mCount
};
// Indexed by `Member`, so the names must stand in exactly the enum's order; a name out of place
// would send its value to another member.
constexpr std::string_view kMemberNames[mCount] = {
    "id",          "relPath",     "sizeBytes", "mtimeMs",    "hydration",  "kind",        "ext",   "thumbState",
    "width",       "height",      "channels",  "bitDepth",   "hdr",        "triCount",    "meshCount",
    "channelRole", "materialKey", "thumbRel",  "fileIdHint", "hashedAtMs", "indexedAtMs", "error",
    "relPathBytes", "inode"};
// Bits 0 to 7, that is 0xFF: an object is accepted when all of them are set among the members it
// had.
constexpr std::uint32_t kRequired = (1u << mId) | (1u << mRelPath) | (1u << mSizeBytes) | (1u << mMtimeMs) |
                                    (1u << mHydration) | (1u << mKind) | (1u << mExt) | (1u << mThumbState);

// Bytes that go into a string as they are and need no further look.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// A cursor over the text; every failure is a decline, never an error text.
class Scanner {
 public:
  // Holds a view, so the text must outlive the scanner and any name taken from it.
  explicit Scanner(std::string_view text) : s_(text) {}

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // On a mismatch nothing but white space is consumed, so the caller can try another token at the
  // same place, as when it tests for `]` before reading a first element.
  bool take(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool at(char c) {
    space();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool done() {
    space();
    return i_ == s_.size();
  }
  bool word(std::string_view w) {
    space();
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    // A literal runs into nothing that could continue a token.
    return i_ == s_.size() || !std::isalnum(static_cast<unsigned char>(s_[i_]));
  }

  // A string's bytes into `out`: unescaped, valid UTF-8, and only the
  // escapes the writer makes.
  bool string(std::string& out) {
    // Clearing keeps the capacity, so a buffer passed in again and again seldom allocates.
    out.clear();
    if (!take('"')) return false;
    // `run` marks the start of bytes not yet copied. They are appended in one piece at an escape
    // or at the closing quote: for `ab\ncd`, "ab" is copied at the backslash, then a line feed is
    // added, `run` moves to the c, and "cd" follows at the end.
    std::size_t run = i_;
    bool non_ascii = false;
    while (true) {
      // Plain bytes first, a table look-up each.
      while (i_ < s_.size() && kPlain[static_cast<unsigned char>(s_[i_])]) ++i_;
      if (i_ >= s_.size()) return false;
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      // JSON does not allow raw control characters inside a string.
      if (c < 0x20) return false;
      // Bytes of multi-byte characters stay in the current run and are copied with it; they just
      // note that the result needs a UTF-8 check.
      if (c >= 0x80) {
        non_ascii = true;
        ++i_;
        continue;
      }
      out.append(s_.data() + run, i_ - run);
      // Steps over the backslash; a text that ends right there has no escape to read.
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Only the control characters the writer escapes this way.
          if (s_.size() - i_ < 4 || s_[i_] != '0' || s_[i_ + 1] != '0') return false;
          int hi = hex(s_[i_ + 2]), lo = hex(s_[i_ + 3]);
          if (hi < 0 || lo < 0 || hi > 1) return false;
          out += static_cast<char>(hi * 16 + lo);
          i_ += 4;
          break;
        }
        default: return false;
      }
      run = i_;
    }
    out.append(s_.data() + run, i_ - run);
    ++i_;
    // Pure ASCII is valid UTF-8 by definition, so the check is spent on strings that had a high
    // byte.
    return !non_ascii || core::valid_utf8(out);
  }

  // A plain string with no escapes, as a view of the text (member names).
  bool name(std::string_view& out) {
    if (!take('"')) return false;
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    out = s_.substr(start, i_ - start);
    ++i_;
    return true;
  }

  // An integer written without fraction or exponent, within T's range.
  template <typename T>
  bool integer(T& out) {
    // The cursor moves past the number at the very end; a refused number leaves it at the number's
    // first character.
    space();
    bool negative = i_ < s_.size() && s_[i_] == '-';
    std::size_t start = i_ + (negative ? 1 : 0);
    std::size_t j = start;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
    // Needs at least one digit and, as in JSON, no leading zero: "0" passes, "07" and a lone "-"
    // do not.
    if (j == start || (s_[start] == '0' && j - start > 1)) return false;
    if (j < s_.size() && (s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E')) return false;
    std::uint64_t magnitude = 0;
    for (std::size_t k = start; k < j; ++k) {
      auto d = static_cast<std::uint64_t>(s_[k] - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. With
      // 1844674407370955161 gathered so far, a next digit of 5 just reaches the 64-bit maximum and
      // passes, while 6 is refused.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      magnitude = magnitude * 10 + d;
    }
    if (negative) {
      if constexpr (std::is_unsigned_v<T>) {
        // "-0" is still zero and is accepted for unsigned types; other negative numbers are
        // refused.
        if (magnitude != 0) return false;
        out = 0;
      } else {
        static_assert(std::is_same_v<T, std::int64_t>);
        constexpr std::uint64_t kMost = std::uint64_t{1} << 63;
        if (magnitude > kMost) return false;
        // The magnitude 2^63 has no positive counterpart in a signed 64-bit integer, so negating
        // it after the cast would overflow; the minimum is given directly.
        out = magnitude == kMost ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
      }
    } else {
      // The range is that of the target: for an 8-bit member 255 passes and 256 is refused rather
      // than cut to 0.
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(magnitude);
    }
    i_ = j;
    return true;
  }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// The position of the name becomes the enumerator's value, so each name list must follow its
// enum's numbering: "placeholder" at position 1 gives the enumerator with value 1.
template <typename E, std::size_t N>
bool enum_named(std::string_view text, const std::string_view (&names)[N], E& out) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == text) return out = static_cast<E>(k), true;
  return false;
}

constexpr std::string_view kHydrationNames[] = {"hydrated", "placeholder", "pinned"};
constexpr std::string_view kKindNames[] = {"image", "texture", "model", "layered",
                                           "vector", "substance", "video", "metahuman"};
constexpr std::string_view kThumbNames[] = {"ready", "pending", "failed", "cloudOnly", "shellCache"};

bool read_member(Scanner& in, Member m, IndexTable& table, PackedEntry& p, std::string& buf) {
  // Null is an unset optional member; a required one is left to the strict reader.
  if (m >= mWidth && in.word("null")) return true;
  auto text = [&](PooledText& out, PackedField f) {
    if (!in.string(buf)) return false;
    out = table.add_text(buf);
    p.present |= f;
    return true;
  };
  auto number = [&](auto& out, PackedField f) {
    if (!in.integer(out)) return false;
    p.present |= f;
    return true;
  };
  switch (m) {
    // Required members have no bit in `present`; the caller tracks them in its own mask. The text
    // is added to the pool after the string was read in full.
    case mId: return in.string(buf) && (p.id = table.add_text(buf), true);
    case mRelPath: return in.string(buf) && (p.relPath = table.add_text(buf), true);
    case mExt: return in.string(buf) && (p.ext = table.add_text(buf), true);
    case mSizeBytes: return in.integer(p.sizeBytes);
    case mMtimeMs: return in.integer(p.mtimeMs);
    case mHydration: return in.string(buf) && enum_named(buf, kHydrationNames, p.hydration);
    case mKind: return in.string(buf) && enum_named(buf, kKindNames, p.kind);
    case mThumbState: return in.string(buf) && enum_named(buf, kThumbNames, p.thumbState);
    case mWidth: return number(p.width, kHasWidth);
    case mHeight: return number(p.height, kHasHeight);
    case mChannels: return number(p.channels, kHasChannels);
    case mBitDepth: return number(p.bitDepth, kHasBitDepth);
    case mHdr:
      if (in.word("true")) p.hdr = true;
      else if (in.word("false")) p.hdr = false;
      else return false;
      p.present |= kHasHdr;
      return true;
    case mTriCount: return number(p.triCount, kHasTriCount);
    case mMeshCount: return number(p.meshCount, kHasMeshCount);
    case mChannelRole: return text(p.channelRole, kHasChannelRole);
    case mMaterialKey: return text(p.materialKey, kHasMaterialKey);
    case mThumbRel: return text(p.thumbRel, kHasThumbRel);
    case mFileIdHint: return text(p.fileIdHint, kHasFileIdHint);
    case mHashedAtMs: return number(p.hashedAtMs, kHasHashedAt);
    case mIndexedAtMs: return number(p.indexedAtMs, kHasIndexedAt);
    case mError: return text(p.error, kHasError);
    // Read as an array of numbers from 0 to 255 and gathered in `buf`, so [104,105] becomes the
    // two bytes "hi". An empty array counts as set, with an empty text.
    case mRelPathBytes: {
      if (!in.take('[')) return false;
      buf.clear();
      if (!in.take(']')) {
        do {
          std::uint8_t b = 0;
          if (!in.integer(b)) return false;
          buf.push_back(static_cast<char>(b));
        } while (in.take(','));
        if (!in.take(']')) return false;
      }
      p.relPathBytes = table.add_text(buf);
      p.present |= kHasRelPathBytes;
      return true;
    }
    case mInode: return number(p.inode, kHasInode);
    case mCount: break;
  }
  return false;
}

Member member_of(std::string_view name, Member guess) {
  // Members mostly come in the writer's order: try the next one first.
  if (guess < mCount && kMemberNames[guess] == name) return guess;
  for (std::uint8_t k = 0; k < mCount; ++k)
    if (kMemberNames[k] == name) return static_cast<Member>(k);
  return mCount;
}

}  // namespace

std::optional<IndexTable> read_index_table_text(std::string_view text) {
  Scanner in(text);
  // Filled as the text is read. A decline drops the local table with all it gathered, so the
  // caller gets a whole table or none.
  IndexTable table;
  // Room for what a file the program wrote holds: an entry in a few hundred
  // bytes, less than half of them texts. Pages never used are never touched.
  table.reserve(text.size() / 300 + 1, text.size() / 2);
  if (!in.take('[')) return std::nullopt;
  std::string buf;
  // An empty array is a valid index and gives an empty table, which is not the same as a decline.
  if (!in.take(']')) {
    do {
      if (!in.take('{')) return std::nullopt;
      PackedEntry p;
      // One bit for each member met in this object; it serves both to refuse repeats and to check
      // the required ones at the end.
      std::uint32_t seen = 0;
      Member next = mId;
      if (!in.take('}')) {
        do {
          std::string_view name;
          if (!in.name(name) || !in.take(':')) return std::nullopt;
          Member m = member_of(name, next);
          if (m == mCount || (seen & (1u << m))) return std::nullopt;  // unknown or repeated: the strict reader's
          seen |= 1u << m;
          if (!read_member(in, m, table, p, buf)) return std::nullopt;
          // Moves the guess to the member after the one just read, so a skipped optional member
          // costs one search and the guesses fit again from there.
          next = static_cast<Member>(m + 1);
        } while (in.take(','));
        if (!in.take('}')) return std::nullopt;
      }
      if ((seen & kRequired) != kRequired) return std::nullopt;
      table.push_back(p);
    } while (in.take(','));
    if (!in.take(']')) return std::nullopt;
  }
  // Anything but white space after the closing bracket is a decline.
  if (!in.done()) return std::nullopt;
  return table;
}

}  // namespace novra::stores
