/*
 * Pulls the members whose names end in .xml out of a 7z archive in an open FILE, decoding a folder
 * only if it holds one and only as far as its last wanted byte. read_header checks the fixed
 * start, unwraps encoded headers and fills a SevenzArchive through parsers that move a shared
 * cursor, so their order of calls is the byte layout. sevenz_extract_members pairs names with
 * substreams to get ranges, then sevenz_decode_folder_to streams packed blocks through the coder
 * into a sink. Checksum mismatches are logged and read past; truncation, oversized counts and
 * unsupported features end the read with an error text.
 */
#include "novra-core/text.hpp"
#include "novra-assets/sbsar/sevenz.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-assets/sbsar/text.hpp"
#include "platform/crc32.hpp"

namespace novra::assets::sbsar {
namespace {

constexpr std::uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Bounds the unwrapping loop in read_header. A header still encoded after four layers fails there
// with "7z: expected Header".
constexpr int kMaxEncodedHeaders = 4;
// Reads grow their buffer in steps of this size, so a size claimed by a
// hostile header costs memory only as far as the file really has bytes.
constexpr std::size_t kReadStep = 1u << 20;

// One-byte tags that open each block or property. Except in read_files_info, which steps over
// types it does not use, an unexpected tag is an error, because these blocks carry no length to
// skip by.
enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kNumUnPackStream = 0x0D,
  kEmptyStream = 0x0E,
  kName = 0x11,
  kEncodedHeader = 0x17,
};


// Adds but sticks at the maximum instead of wrapping, so sums of sizes taken from the header can
// be checked once at the end: a result of kU64Max counts as overflow in the callers.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Starts at p[7] so that p[0] ends in the lowest eight bits. The caller must have eight bytes at
// p.
std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Consumes the byte even when it does not match. At the end of the buffer the error is the
// truncation text from sevenz_read_byte, not `text`.
std::expected<void, AssetError> expect_id(SevenzCursor& c, std::uint8_t id, const char* text) {
  if (TRY(sevenz_read_byte(c)) != id) return novra::fail<AssetError>(text);
  return {};
}

// pack_pos counts from the end of the 32-byte start header, which sevenz_decode_folder_to adds
// back. With no size list pack_sizes stays empty, and decoding any folder then fails with "7z:
// pack index".
std::expected<void, AssetError> read_pack_info(SevenzCursor& c, SevenzStreamsInfo& s) {
  s.pack_pos = TRY(sevenz_read_number(c));
  const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzStreamCountCap));
  for (;;) {
    const std::uint8_t id = TRY(sevenz_read_byte(c));
    if (id == kEnd) return {};
    if (id == kSize) {
      s.pack_sizes.clear();
      for (std::uint64_t i = 0; i < n; ++i) s.pack_sizes.push_back(TRY(sevenz_read_number(c)));
    } else if (id == kCrc) {
      // The packed streams' checksums are not kept; they are read only to bring the cursor to the
      // next property.
      TRY(sevenz_read_digests(c, n));
    } else {
      return novra::fail<AssetError>("7z: unexpected PackInfo property");
    }
  }
}

// The layout is all folders first, then all their sizes, then optional folder checksums, so the
// sizes need a second pass over folders already parsed.
std::expected<void, AssetError> read_unpack_info(SevenzCursor& c, SevenzStreamsInfo& s) {
  TRY(expect_id(c, kFolder, "7z: expected Folder"));
  const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzStreamCountCap));
  if (TRY(sevenz_read_byte(c)) != 0) return novra::fail<AssetError>("7z: external folders are unsupported");
  s.folders.clear();
  for (std::uint64_t i = 0; i < n; ++i) s.folders.push_back(TRY(sevenz_read_folder(c)));
  TRY(expect_id(c, kCodersUnPackSize, "7z: expected CodersUnpackSize"));
  // One size per output stream, in coder order. That position is the index which bind pairs name
  // in out_index and which sevenz_folder_unpack_size looks up, so the order must be kept.
  for (auto& f : s.folders) {
    std::uint64_t outs = 0;
    for (const auto& coder : f.coders) outs += coder.out_streams;
    for (std::uint64_t i = 0; i < outs; ++i) f.unpack_sizes.push_back(TRY(sevenz_read_number(c)));
  }
  std::uint8_t id = TRY(sevenz_read_byte(c));
  if (id == kCrc) {
    const auto digests = TRY(sevenz_read_digests(c, s.folders.size()));
    for (std::size_t i = 0; i < s.folders.size(); ++i) {
      s.folders[i].crc_defined = digests.defined[i];
      s.folders[i].crc = digests.values[i];
    }
    id = TRY(sevenz_read_byte(c));
  }
  if (id != kEnd) return novra::fail<AssetError>("7z: unexpected UnpackInfo property");
  return {};
}

// Splits each folder's output into member sizes and checksums. It indexes by s.folders, so the
// folders must have been read before. `counts` hands the stream counts back to
// sevenz_read_streams_info and stays unset when the block gives none.
std::expected<void, AssetError> read_substreams_info(
    SevenzCursor& c, SevenzStreamsInfo& s, std::optional<std::vector<std::uint64_t>>& counts) {
  // A folder holds one stream unless the block says otherwise.
  std::vector<std::uint64_t> num(s.folders.size(), 1);
  bool sizes_read = false;
  std::optional<SevenzDigests> digests;
  for (;;) {
    const std::uint8_t id = TRY(sevenz_read_byte(c));
    if (id == kEnd) break;
    if (id == kNumUnPackStream) {
      for (auto& n : num) n = TRY(sevenz_read_count(c, kSevenzItemCountCap));
      counts = num;
    } else if (id == kSize) {
      s.substreams.clear();
      for (std::size_t f = 0; f < s.folders.size(); ++f) {
        std::vector<std::uint64_t> sizes;
        if (num[f] > 0) {
          std::uint64_t sum = 0;
          // The last size of a folder is not stored but is what remains of the folder's output.
          // For a folder of 100 bytes with three streams, the stored 30 and 50 leave 20. One
          // stream stores nothing and gets the whole size. Stored sizes that exceed the folder
          // leave 0 instead of wrapping below zero.
          for (std::uint64_t i = 0; i + 1 < num[f]; ++i) {
            const std::uint64_t v = TRY(sevenz_read_number(c));
            sizes.push_back(v);
            sum = sat_add(sum, v);
          }
          const std::uint64_t total = sevenz_folder_unpack_size(s.folders[f]);
          sizes.push_back(sum > total ? 0 : total - sum);
        }
        // Pushed even when empty, so that substreams keeps one entry per folder and the two can
        // share an index.
        s.substreams.push_back(std::move(sizes));
      }
      sizes_read = true;
    } else if (id == kCrc) {
      // Counts the digests the block holds: a folder of one stream that already has a folder CRC
      // gets none. The loop that hands out the digests below must skip by the same test, or each
      // later checksum would land on the wrong stream.
      std::uint64_t unknown = 0;
      for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (num[f] == 1 && s.folders[f].crc_defined) continue;
        unknown += num[f];
      }
      digests = TRY(sevenz_read_digests(c, unknown));
    } else {
      return novra::fail<AssetError>("7z: unexpected SubStreamsInfo property");
    }
  }
  if (!sizes_read) s.substreams = sevenz_default_substreams(s.folders, num);
  // A folder of one stream with a folder CRC has that CRC; the digest block
  // gives the others', in stream order.
  s.substream_crcs.clear();
  std::size_t next = 0;
  for (std::size_t f = 0; f < s.substreams.size(); ++f) {
    std::vector<std::optional<std::uint32_t>> crcs(s.substreams[f].size());
    if (num[f] == 1 && s.folders[f].crc_defined) {
      if (!crcs.empty()) crcs[0] = s.folders[f].crc;
    } else {
      // `next` advances for every stream, even one without a digest or a known size. A folder of
      // three streams whose sizes were not given has an empty `crcs`, yet its three digests must
      // be passed over before the next folder's.
      for (std::uint64_t i = 0; i < num[f]; ++i, ++next) {
        if (!digests || next >= digests->defined.size() || !digests->defined[next]) continue;
        if (i < crcs.size()) crcs[i] = digests->values[next];
      }
    }
    s.substream_crcs.push_back(std::move(crcs));
  }
  return {};
}

// Each property states its length and is cut out whole by sevenz_take before it is looked at, so
// types not used here are stepped over and the cursor lands on the next property however much of
// the data was parsed.
std::expected<void, AssetError> read_files_info(SevenzCursor& c, SevenzArchive& a) {
  const std::uint64_t files = TRY(sevenz_read_count(c, kSevenzItemCountCap));
  for (;;) {
    const std::uint8_t type = TRY(sevenz_read_byte(c));
    if (type == kEnd) return {};
    const std::uint64_t size = TRY(sevenz_read_count(c, kSevenzItemCountCap));
    const auto data = TRY(sevenz_take(c, size));
    if (type == kName) {
      // The first byte says whether the names lie elsewhere; only 0, names stored inline, is
      // accepted.
      if (data.empty() || data[0] != 0) return novra::fail<AssetError>("7z: external names are unsupported");
      a.names = sevenz_read_names(data.subspan(1), files);
    } else if (type == kEmptyStream) {
      // A cursor of its own keeps the flag reader inside this property. The flags mark files that
      // own no substream, which sevenz_extract_members needs to keep names and substreams in step.
      SevenzCursor bits{.buf = data};
      a.empty_stream = TRY(sevenz_read_bits(bits, files));
    }
  }
}

// Formats a coder id for the unsupported-coder message: bytes 04 01 08 become "[04, 01, 08]".
std::string hex_list(const Bytes& id) {
  std::string out = "[";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02x}", id[i]);
  }
  return out + "]";
}

// A packed stream read from the file a block at a time. A failed read ends
// the stream and keeps its text.
class FileSource final : public LzmaSource {
 public:
  FileSource(std::FILE* file, std::uint64_t offset, std::uint64_t size)
      : file_(file), offset_(offset), left_(size) {}

  // The span returned points into block_ and is overwritten by the following call. A short read
  // drops its partial block, and from then on every call returns an empty one, so whoever drains
  // the source must look at error() to tell a failed read from the end of the data.
  std::span<const std::uint8_t> next_block() override {
    if (left_ == 0 || !error_.empty()) return {};
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kReadStep));
    // Seeks before each block, so the result does not depend on where other reads left the shared
    // file position.
    if (::fseeko(file_, static_cast<off_t>(offset_), SEEK_SET) != 0) {
      error_ = fmt::format("7z: seek: {}", std::strerror(errno));
      return {};
    }
    block_.resize(step);
    const std::size_t got = std::fread(block_.data(), 1, step, file_);
    if (got < step) {
      // Saved at once, since later library calls may change errno.
      const int err = errno;
      error_ = fmt::format("7z: read: {}",
                           std::ferror(file_) != 0 ? std::strerror(err) : "unexpected end of file");
      // The error flag of a FILE outlives a seek. Left set, it would make a later short read at
      // the end of the file report a stale system error.
      std::clearerr(file_);
      return {};
    }
    offset_ += step;
    left_ -= step;
    return block_;
  }

  const std::string& error() const { return error_; }

 private:
  std::FILE* file_;
  std::uint64_t offset_;
  std::uint64_t left_;
  Bytes block_;
  std::string error_;
};

// Gathers a folder's output in memory for sevenz_decode_folder, which serves the encoded headers.
struct CollectSink final : LzmaSink {
  void put(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  Bytes bytes;
};

// One wanted member: bytes [begin, end) of the folder's unpacked output go to entry `member` of
// the result list. `crc` is empty when the archive gives no checksum for it.
struct WantedRange {
  std::size_t folder = 0;
  std::size_t member = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::optional<std::uint32_t> crc;
};

// Copies the parts of a folder's output that fall in wanted members into
// their buffers, and keeps the CRC of the whole output.
class MemberSink final : public LzmaSink {
 public:
  // Holds a view and a reference, so both the ranges and the member list must outlive the sink.
  // Ranges must be sorted by position, since put never goes back to one it has passed.
  MemberSink(std::span<const WantedRange> ranges, std::vector<SbsarMember>& members)
      : ranges_(ranges), members_(members) {
    for (const auto& r : ranges_) members_[r.member].data.reserve(static_cast<std::size_t>(r.end - r.begin));
  }

  void put(std::span<const std::uint8_t> bytes) override {
    crc_.update(bytes);
    const std::uint64_t from = pos_;
    const std::uint64_t to = pos_ + bytes.size();
    // Ranges come in output order: skip those already filled, stop at the
    // first that starts past these bytes.
    while (first_ < ranges_.size() && ranges_[first_].end <= from) ++first_;
    // A member may span several blocks. With 50 bytes arriving at position 100 and a range of
    // [120, 180), lo is 120 and hi is 150, so 30 bytes are copied from index 20; the range stays
    // current and the next block supplies the other 30.
    for (std::size_t i = first_; i < ranges_.size() && ranges_[i].begin < to; ++i) {
      const WantedRange& r = ranges_[i];
      const std::uint64_t lo = std::max(from, r.begin);
      const std::uint64_t hi = std::min(to, r.end);
      // An empty member inside the block has begin equal to end and gets nothing.
      if (lo >= hi) continue;
      auto& data = members_[r.member].data;
      const auto* p = bytes.data() + (lo - from);
      data.insert(data.end(), p, p + (hi - lo));
    }
    pos_ = to;
  }

  // Covers all bytes put so far, wanted or not, so it can be compared with a folder CRC only once
  // the whole folder has passed through.
  std::uint32_t crc() const { return crc_.value(); }

 private:
  std::span<const WantedRange> ranges_;
  std::vector<SbsarMember>& members_;
  std::uint64_t pos_ = 0;
  std::size_t first_ = 0;
  platform::Crc32 crc_;
};

// A damaged checksum does not stop a read, as it does not in other 7z
// readers; the first mismatch of a read is logged.
class CrcMismatchLog {
 public:
  void mismatch(const std::string& what) {
    if (logged_) return;
    logged_ = true;
    std::fprintf(stderr, "[novra-assets] 7z: %s CRC mismatch; reading past it\n", what.c_str());
  }

 private:
  bool logged_ = false;
};

// Declared ahead because sevenz_read_header calls it before its definition. The log is passed in
// so that sevenz_extract_members can use one log for header and members, giving at most one line
// per archive read.
std::expected<SevenzArchive, AssetError> read_header(std::FILE* file, CrcMismatchLog& crcs);

}  // namespace

// A failed read leaves the cursor where it was.
std::expected<std::uint8_t, AssetError> sevenz_read_byte(SevenzCursor& c) {
  if (c.pos >= c.buf.size()) return novra::fail<AssetError>("7z: header truncated");
  return c.buf[c.pos++];
}

// The leading one bits of the first byte count the bytes that follow, low byte first; the bits
// below the first zero are the top of the value. For 81 02, one extra byte gives 0x02, the low six
// bits of 0x81 give 1, and the result is 0x102, or 258. A first byte of FF is followed by a full
// eight-byte value.
std::expected<std::uint64_t, AssetError> sevenz_read_number(SevenzCursor& c) {
  const std::uint8_t first = TRY(sevenz_read_byte(c));
  std::uint64_t value = 0;
  unsigned mask = 0x80;
  for (unsigned i = 0; i < 8; ++i) {
    if ((first & mask) == 0) {
      const std::uint64_t high = first & (mask - 1);
      return value | (high << (8 * i));
    }
    value |= std::uint64_t{TRY(sevenz_read_byte(c))} << (8 * i);
    mask >>= 1;
  }
  return value;
}

// For numbers that drive loops or allocations: a value above `limit` is refused before anything is
// sized by it. The limit itself is allowed.
std::expected<std::uint64_t, AssetError> sevenz_read_count(SevenzCursor& c, std::uint64_t limit) {
  const std::uint64_t v = TRY(sevenz_read_number(c));
  if (v > limit) return novra::fail<AssetError>("7z: count out of range");
  return v;
}

// Returns a view into the cursor's buffer, not a copy, so it lasts only as long as that buffer.
std::expected<std::span<const std::uint8_t>, AssetError> sevenz_take(SevenzCursor& c,
                                                                     std::uint64_t n) {
  if (n > kU64Max - c.pos) return novra::fail<AssetError>("7z: overflow");
  // Compares with what is left rather than adding n to pos. The subtraction cannot wrap, as the
  // readers here never move pos past the end of the buffer.
  if (n > c.buf.size() - c.pos) return novra::fail<AssetError>("7z: header truncated");
  auto out = c.buf.subspan(c.pos, n);
  c.pos += n;
  return out;
}

std::expected<std::vector<bool>, AssetError> sevenz_read_bits(SevenzCursor& c, std::uint64_t n) {
  // Every eight flags need one byte: refuse a count the buffer cannot hold
  // before the flags are allocated.
  if ((n + 7) / 8 > c.buf.size() - c.pos) {
    c.pos = c.buf.size();
    return novra::fail<AssetError>("7z: header truncated");
  }
  std::vector<bool> bits;
  bits.reserve(n);
  std::uint8_t byte = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 8 == 0) byte = TRY(sevenz_read_byte(c));
    // Flags run from the highest bit down: a byte of A0 with n = 3 gives true, false, true. Unused
    // low bits of the last byte are dropped, and the next read starts on a whole byte.
    bits.push_back((byte & (0x80u >> (i % 8))) != 0);
  }
  return bits;
}

// Reads n optional checksums. A nonzero first byte means all are present; otherwise a bit list
// says which. Only those present are stored, so flags 1, 0, 1 are followed by eight bytes, and the
// second four belong to index 2. `values` keeps an entry for every index, with 0 where `defined`
// is false.
std::expected<SevenzDigests, AssetError> sevenz_read_digests(SevenzCursor& c, std::uint64_t n) {
  const std::uint8_t all = TRY(sevenz_read_byte(c));
  SevenzDigests d;
  std::uint64_t count = 0;
  if (all != 0) {
    // Checked by division before the flags are allocated, so n cannot reserve more than the
    // remaining bytes justify.
    if (n > (c.buf.size() - c.pos) / 4) return novra::fail<AssetError>("7z: header truncated");
    d.defined.assign(n, true);
    count = n;
  } else {
    d.defined = TRY(sevenz_read_bits(c, n));
    count = static_cast<std::uint64_t>(std::count(d.defined.begin(), d.defined.end(), true));
  }
  const auto raw = TRY(sevenz_take(c, count * 4));
  d.values.assign(d.defined.size(), 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < d.defined.size(); ++i) {
    if (!d.defined[i]) continue;
    d.values[i] = read_le32(&raw[at]);
    at += 4;
  }
  return d;
}

// A folder's final output is the one that no bind pair feeds into another coder. A single coder
// has no pairs, so its only size is taken. The result is 0 when there are no sizes or all of them
// are bound.
std::uint64_t sevenz_folder_unpack_size(const SevenzFolder& folder) {
  for (std::size_t i = 0; i < folder.unpack_sizes.size(); ++i) {
    const bool bound = std::any_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                   [&](const SevenzBindPair& b) { return b.out_index == i; });
    if (!bound) return folder.unpack_sizes[i];
  }
  return 0;
}

// A single stream takes the folder's whole size. Any other count gets an empty list, either
// because there are no streams or because their separate sizes are unknown.
std::vector<std::vector<std::uint64_t>> sevenz_default_substreams(
    const std::vector<SevenzFolder>& folders, const std::vector<std::uint64_t>& counts) {
  std::vector<std::vector<std::uint64_t>> out;
  const std::size_t n = std::min(folders.size(), counts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (counts[i] == 1) {
      out.push_back({sevenz_folder_unpack_size(folders[i])});
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Splits little-endian 16-bit units at each zero unit. The loop runs one step past the last unit
// so that a final name without a terminator is kept too; max_names stops it before that when
// enough names were found. An odd last byte is ignored.
std::vector<std::string> sevenz_read_names(std::span<const std::uint8_t> data,
                                           std::size_t max_names) {
  std::vector<std::string> names;
  std::vector<std::uint16_t> piece;
  const std::size_t units = data.size() / 2;
  for (std::size_t i = 0; i <= units && names.size() < max_names; ++i) {
    if (i == units) {
      names.push_back(core::utf16_lossy(piece));
      break;
    }
    const std::uint16_t u =
        static_cast<std::uint16_t>(data[2 * i] | (std::uint16_t{data[2 * i + 1]} << 8));
    if (u == 0) {
      names.push_back(core::utf16_lossy(piece));
      piece.clear();
    } else {
      piece.push_back(u);
    }
  }
  return names;
}

bool sevenz_is_xml_name(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const char* want = ".xml";
  for (std::size_t i = 0; i < 4; ++i) {
    char ch = tail[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != want[i]) return false;
  }
  return true;
}

// Returns exactly `size` bytes or an error, never a short buffer, so callers may index the result
// without checking. The cap is tested before anything is allocated.
std::expected<Bytes, AssetError> sevenz_read_at(std::FILE* file, std::uint64_t offset,
                                                std::uint64_t size, std::uint64_t cap) {
  if (size > cap)
    return novra::fail<AssetError>(fmt::format("7z: stream of {} bytes exceeds the {}-byte cap", size, cap));
  // off_t is signed: a larger offset would not survive the cast below.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return novra::fail<AssetError>(fmt::format("7z: seek: {}", std::strerror(EINVAL)));
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return novra::fail<AssetError>(fmt::format("7z: seek: {}", std::strerror(errno)));
  Bytes out;
  while (out.size() < size) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size - out.size(), kReadStep));
    const std::size_t at = out.size();
    out.resize(at + step);
    const std::size_t got = std::fread(out.data() + at, 1, step, file);
    if (got < step) {
      const int err = errno;
      const char* why = std::ferror(file) != 0 ? std::strerror(err) : "unexpected end of file";
      std::clearerr(file);
      return novra::fail<AssetError>(fmt::format("7z: read: {}", why));
    }
  }
  return out;
}

// Reads the coders, the pairs that connect them and the packed stream list. Folders with several
// coders are parsed in full although decoding refuses them, because the cursor must reach the
// folders that follow.
std::expected<SevenzFolder, AssetError> sevenz_read_folder(SevenzCursor& c) {
  SevenzFolder f;
  const std::uint64_t coders = TRY(sevenz_read_count(c, kSevenzCoderCountCap));
  std::uint64_t total_in = 0;
  std::uint64_t total_out = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    SevenzCoder coder;
    // The low four bits are the length of the method id, 0x10 announces stream counts and 0x20
    // announces properties. A flag byte of 23 thus means a three-byte id, no counts, then a
    // property length and the properties.
    const std::uint8_t flags = TRY(sevenz_read_byte(c));
    const auto method = TRY(sevenz_take(c, flags & 0x0Fu));
    coder.method.assign(method.begin(), method.end());
    if ((flags & 0x10u) != 0) {
      coder.in_streams = TRY(sevenz_read_count(c, kSevenzCoderCountCap));
      coder.out_streams = TRY(sevenz_read_count(c, kSevenzCoderCountCap));
    }
    if ((flags & 0x20u) != 0) {
      const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzPropsCap));
      const auto props = TRY(sevenz_take(c, n));
      coder.props.assign(props.begin(), props.end());
    }
    if ((flags & 0x80u) != 0) return novra::fail<AssetError>("7z: alternative coder methods are unsupported");
    total_in += coder.in_streams;
    total_out += coder.out_streams;
    f.coders.push_back(std::move(coder));
  }
  // All outputs but the final one feed another coder. Two coders with one input and one output
  // each give one pair, and the input left over reads a packed stream.
  const std::uint64_t pairs = total_out == 0 ? 0 : total_out - 1;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    SevenzBindPair b;
    b.in_index = TRY(sevenz_read_number(c));
    b.out_index = TRY(sevenz_read_number(c));
    f.bind_pairs.push_back(b);
  }
  f.packed_streams = total_in > pairs ? total_in - pairs : 0;
  if (f.packed_streams > 1) {
    // Packed stream indexes are stored only when there is more than one. They are not used, only
    // read past.
    for (std::uint64_t i = 0; i < f.packed_streams; ++i) TRY(sevenz_read_number(c));
  }
  return f;
}

// Runs until the end tag. The substream block depends on the folders, so it has to follow the
// unpack block.
std::expected<SevenzStreamsInfo, AssetError> sevenz_read_streams_info(SevenzCursor& c) {
  SevenzStreamsInfo s;
  std::optional<std::vector<std::uint64_t>> counts;
  for (;;) {
    const std::uint8_t id = TRY(sevenz_read_byte(c));
    switch (id) {
      case kPackInfo:
        TRY(read_pack_info(c, s));
        break;
      case kUnPackInfo:
        TRY(read_unpack_info(c, s));
        break;
      case kSubStreamsInfo:
        TRY(read_substreams_info(c, s, counts));
        break;
      case kEnd:
        // Without a substream block each folder counts as one member of the folder's full size.
        // substream_crcs stays empty then, which is why sevenz_extract_members checks its size
        // before indexing.
        if (s.substreams.empty()) {
          s.substreams = sevenz_default_substreams(
              s.folders, counts ? *counts : std::vector<std::uint64_t>(s.folders.size(), 1));
        }
        return s;
      default:
        return novra::fail<AssetError>("7z: unexpected StreamsInfo property");
    }
  }
}

// Feeds at most `wanted` bytes from the start of a folder's output to the sink and returns how
// many were produced. The count may fall short of `wanted` without an error, so callers compare
// it.
std::expected<std::uint64_t, AssetError> sevenz_decode_folder_to(
    std::FILE* file, const SevenzStreamsInfo& streams, std::size_t folder_index, std::uint64_t wanted,
    LzmaSink& sink) {
  if (folder_index >= streams.folders.size()) return novra::fail<AssetError>("7z: pack index");
  const SevenzFolder& folder = streams.folders[folder_index];
  if (folder.coders.size() != 1 || folder.packed_streams != 1)
    return novra::fail<AssetError>("7z: multi-coder folders (filters / encryption) are unsupported");
  if (wanted > kSevenzDecodeCap) return novra::fail<AssetError>("7z: member too large");
  // Packed streams are numbered across folders. If the folders before this one use 1 and 2
  // streams, this one reads stream 3, which starts at 32 + pack_pos + the sizes of streams 0 to 2.
  std::uint64_t pack_index = 0;
  for (std::size_t i = 0; i < folder_index; ++i)
    pack_index = sat_add(pack_index, streams.folders[i].packed_streams);
  if (pack_index >= streams.pack_sizes.size()) return novra::fail<AssetError>("7z: pack index");
  std::uint64_t offset = sat_add(32, streams.pack_pos);
  for (std::uint64_t i = 0; i < pack_index; ++i) offset = sat_add(offset, streams.pack_sizes[i]);
  // sat_add stops at the maximum, so one check after the loop catches an overflow in any step.
  if (offset == kU64Max) return novra::fail<AssetError>("7z: overflow");
  const std::uint64_t pack_size = streams.pack_sizes[pack_index];
  if (pack_size > kSevenzDecodeCap)
    return novra::fail<AssetError>(fmt::format("7z: stream of {} bytes exceeds the {}-byte cap", pack_size, kSevenzDecodeCap));
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return novra::fail<AssetError>(fmt::format("7z: seek: {}", std::strerror(EINVAL)));
  FileSource source(file, offset, pack_size);
  const std::size_t expected =
      static_cast<std::size_t>(std::min(sevenz_folder_unpack_size(folder), wanted));

  const Bytes& method = folder.coders[0].method;
  // Only a placeholder: each branch below either assigns a result or returns.
  std::expected<std::size_t, AssetError> produced = novra::fail<AssetError>("");
  // Stored data: the packed bytes are the output. If they run out early, the loop ends and the
  // smaller count is returned.
  if (method.empty() || (method.size() == 1 && method[0] == 0x00)) {
    std::size_t done = 0;
    while (done < expected) {
      const auto block = source.next_block();
      if (block.empty()) break;
      const std::size_t n = std::min(block.size(), expected - done);
      sink.put(block.first(n));
      done += n;
    }
    produced = done;
  } else if (method.size() == 1 && method[0] == 0x21) {
    produced = lzma2_decode_to(folder.coders[0].props, source, expected, sink);
  } else if (method == Bytes{0x03, 0x01, 0x01}) {
    produced = lzma_decode_to(folder.coders[0].props, source, expected, sink);
  } else {
    return novra::fail<AssetError>("7z: unsupported coder " + hex_list(method));
  }
  // Tested before the decoder's own result: to the decoder a failed read looks like a stream that
  // ended early, and its complaint would hide the real cause.
  if (!source.error().empty()) return novra::fail<AssetError>(source.error());
  return produced;
}

std::expected<Bytes, AssetError> sevenz_decode_folder(std::FILE* file,
                                                      const SevenzStreamsInfo& streams,
                                                      std::size_t folder_index,
                                                      std::uint64_t wanted) {
  CollectSink sink;
  TRY(sevenz_decode_folder_to(file, streams, folder_index, wanted, sink));
  // A member of a local is not moved implicitly, so without std::move the whole buffer would be
  // copied.
  return std::move(sink.bytes);
}

std::expected<SevenzArchive, AssetError> sevenz_read_header(std::FILE* file) {
  CrcMismatchLog crcs;
  return read_header(file, crcs);
}

namespace {

// The 32-byte start holds the signature, at 8 the CRC of bytes 12 to 31, at 12 the header's
// offset, at 20 its size and at 28 its CRC. A wrong CRC is only logged, so every value read later
// still goes through its own range check.
std::expected<SevenzArchive, AssetError> read_header(std::FILE* file, CrcMismatchLog& crcs) {
  const Bytes start = TRY(sevenz_read_at(file, 0, 32, 32));
  if (!std::equal(std::begin(kSignature), std::end(kSignature), start.begin()))
    return novra::fail<AssetError>("not a 7z archive");
  const std::uint64_t next_offset = read_le64(&start[12]);
  const std::uint64_t next_size = read_le64(&start[20]);
  if (platform::crc32_of(std::span(start).subspan(12, 20)) != read_le32(&start[8])) crcs.mismatch("start header");
  // Keeps next_offset + 32 from wrapping round to a position near the start of the file.
  if (next_offset >= kU64Max - 31) return novra::fail<AssetError>("7z: offset");
  Bytes header = TRY(sevenz_read_at(file, next_offset + 32, next_size, kSevenzHeaderCap));
  if (platform::crc32_of(header) != read_le32(&start[28])) crcs.mismatch("header");

  for (int level = 0; level < kMaxEncodedHeaders && !header.empty() && header[0] == kEncodedHeader;
       ++level) {
    // The cursor views the current header, so it must not be used once `header` is replaced below.
    // Each layer gets a new one, placed after the tag byte already tested.
    SevenzCursor c{.buf = header, .pos = 1};
    const SevenzStreamsInfo packed = TRY(sevenz_read_streams_info(c));
    if (packed.folders.empty()) return novra::fail<AssetError>("7z: encoded header has no folder");
    const std::uint64_t size = sevenz_folder_unpack_size(packed.folders[0]);
    if (size > kSevenzHeaderCap) return novra::fail<AssetError>("7z: header too large");
    header = TRY(sevenz_decode_folder(file, packed, 0, size));
    // sevenz_decode_folder may return less than asked for, and a partial header must not be
    // parsed.
    if (header.size() < size) return novra::fail<AssetError>("7z: encoded header truncated");
    if (packed.folders[0].crc_defined && platform::crc32_of(header) != packed.folders[0].crc)
      crcs.mismatch("encoded header");
  }

  // An empty header skips the loop above and fails at the first read with "7z: header truncated".
  SevenzCursor c{.buf = header};
  TRY(expect_id(c, kHeader, "7z: expected Header"));
  SevenzArchive a;
  std::uint8_t id = TRY(sevenz_read_byte(c));
  if (id == kArchiveProperties) {
    // Archive properties are not used; each is passed over by its stated length until a type of 0.
    for (;;) {
      const std::uint8_t type = TRY(sevenz_read_byte(c));
      if (type == 0) break;
      const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzItemCountCap));
      TRY(sevenz_take(c, n));
    }
    id = TRY(sevenz_read_byte(c));
  }
  if (id == kAdditionalStreamsInfo) return novra::fail<AssetError>("7z: additional streams are unsupported");
  // Both this block and the file list may be absent. The archive then has no streams or no names,
  // and extraction returns an empty list.
  if (id == kMainStreamsInfo) {
    a.streams = TRY(sevenz_read_streams_info(c));
    id = TRY(sevenz_read_byte(c));
  }
  if (id == kFilesInfo) TRY(read_files_info(c, a));
  return a;
}

}  // namespace

// Works in two passes: the first maps names to byte ranges without decoding, the second decodes
// each folder that has a wanted range once. Folders without one are never opened, so an
// unsupported coder there does no harm, while a failure in a needed folder fails the whole call.
std::expected<std::vector<SbsarMember>, AssetError> sevenz_extract_members(std::FILE* file) {
  CrcMismatchLog crcs;
  const SevenzArchive a = TRY(read_header(file, crcs));
  const auto& subs = a.streams.substreams;
  // Where each wanted member lies: its folder, its range in the folder's
  // output and its CRC when known.
  std::vector<SbsarMember> members;
  std::vector<WantedRange> wanted;
  std::size_t folder = 0;
  std::size_t sub = 0;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    // Such a file has a name but no substream. Letting it take one would shift every later name
    // onto the wrong data.
    if (i < a.empty_stream.size() && a.empty_stream[i]) continue;
    if (folder >= subs.size()) break;
    if (sub >= subs[folder].size()) {
      // Leaves the finished folder in any case, then passes over folders with no streams.
      do {
        ++folder;
      } while (folder < subs.size() && subs[folder].empty());
      if (folder >= subs.size()) break;
      sub = 0;
      offset = 0;
    }
    const std::uint64_t size = subs[folder][sub];
    const std::uint64_t end = sat_add(offset, size);
    // A member that is too large or not .xml is left out, but `sub` and `offset` still advance
    // past it below. With sizes 10, 20 and 5 and only the second wanted, its range is [10, 30).
    if (size <= kSevenzMemberCap && sevenz_is_xml_name(a.names[i])) {
      std::optional<std::uint32_t> crc;
      if (folder < a.streams.substream_crcs.size() && sub < a.streams.substream_crcs[folder].size())
        crc = a.streams.substream_crcs[folder][sub];
      // members.size() is the index of the entry pushed on the next line, so this line has to come
      // first.
      wanted.push_back({.folder = folder, .member = members.size(), .begin = offset, .end = end, .crc = crc});
      members.push_back(SbsarMember{.name = a.names[i], .data = {}});
    }
    ++sub;
    offset = end;
  }

  // `folder` only grows in the first pass, so ranges of one folder lie side by side and in output
  // order, as MemberSink requires.
  for (std::size_t w = 0; w < wanted.size();) {
    const std::size_t f = wanted[w].folder;
    std::size_t last = w;
    while (last < wanted.size() && wanted[last].folder == f) ++last;
    const std::span<const WantedRange> ranges(wanted.data() + w, last - w);
    std::uint64_t end = 0;
    for (const auto& r : ranges) end = std::max(end, r.end);
    // A saturated end means the sizes overflowed. This is caught before MemberSink reserves memory
    // for the ranges.
    if (end == kU64Max) return novra::fail<AssetError>("7z: member truncated");
    MemberSink sink(ranges, members);
    const std::uint64_t produced = TRY(sevenz_decode_folder_to(file, a.streams, f, end, sink));
    if (produced < end) return novra::fail<AssetError>("7z: member truncated");
    const SevenzFolder& fo = a.streams.folders[f];
    // The folder CRC covers the entire output, so it says nothing when decoding stopped early at
    // the last wanted member. The member checksums below still apply in that case.
    if (fo.crc_defined && end == sevenz_folder_unpack_size(fo) && sink.crc() != fo.crc) crcs.mismatch("folder");
    for (const auto& r : ranges) {
      if (r.crc && platform::crc32_of(members[r.member].data) != *r.crc) crcs.mismatch(members[r.member].name);
    }
    w = last;
  }
  return members;
}

}  // namespace novra::assets::sbsar
