#include "novra-core/text.hpp"
#include "novra-assets/sbsar/sevenz.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-assets/sbsar/text.hpp"

namespace novra::assets::sbsar {
namespace {

constexpr std::uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr int kMaxEncodedHeaders = 4;
// Reads grow their buffer in steps of this size, so a size claimed by a
// hostile header costs memory only as far as the file really has bytes.
constexpr std::size_t kReadStep = 1u << 20;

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

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::expected<void, std::string> expect_id(SevenzCursor& c, std::uint8_t id, const char* text) {
  if (TRY(sevenz_read_byte(c)) != id) return fail(text);
  return {};
}

std::expected<void, std::string> read_pack_info(SevenzCursor& c, SevenzStreamsInfo& s) {
  s.pack_pos = TRY(sevenz_read_number(c));
  const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzStreamCountCap));
  for (;;) {
    const std::uint8_t id = TRY(sevenz_read_byte(c));
    if (id == kEnd) return {};
    if (id == kSize) {
      s.pack_sizes.clear();
      for (std::uint64_t i = 0; i < n; ++i) s.pack_sizes.push_back(TRY(sevenz_read_number(c)));
    } else if (id == kCrc) {
      TRY(sevenz_read_digests(c, n));
    } else {
      return fail("7z: unexpected PackInfo property");
    }
  }
}

std::expected<void, std::string> read_unpack_info(SevenzCursor& c, SevenzStreamsInfo& s) {
  TRY(expect_id(c, kFolder, "7z: expected Folder"));
  const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzStreamCountCap));
  if (TRY(sevenz_read_byte(c)) != 0) return fail("7z: external folders are unsupported");
  s.folders.clear();
  for (std::uint64_t i = 0; i < n; ++i) s.folders.push_back(TRY(sevenz_read_folder(c)));
  TRY(expect_id(c, kCodersUnPackSize, "7z: expected CodersUnpackSize"));
  for (auto& f : s.folders) {
    std::uint64_t outs = 0;
    for (const auto& coder : f.coders) outs += coder.out_streams;
    for (std::uint64_t i = 0; i < outs; ++i) f.unpack_sizes.push_back(TRY(sevenz_read_number(c)));
  }
  std::uint8_t id = TRY(sevenz_read_byte(c));
  if (id == kCrc) {
    const auto defined = TRY(sevenz_read_digests(c, s.folders.size()));
    for (std::size_t i = 0; i < s.folders.size(); ++i) s.folders[i].crc_defined = defined[i];
    id = TRY(sevenz_read_byte(c));
  }
  if (id != kEnd) return fail("7z: unexpected UnpackInfo property");
  return {};
}

std::expected<void, std::string> read_substreams_info(
    SevenzCursor& c, SevenzStreamsInfo& s, std::optional<std::vector<std::uint64_t>>& counts) {
  std::vector<std::uint64_t> num(s.folders.size(), 1);
  bool sizes_read = false;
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
          for (std::uint64_t i = 0; i + 1 < num[f]; ++i) {
            const std::uint64_t v = TRY(sevenz_read_number(c));
            sizes.push_back(v);
            sum = sat_add(sum, v);
          }
          const std::uint64_t total = sevenz_folder_unpack_size(s.folders[f]);
          sizes.push_back(sum > total ? 0 : total - sum);
        }
        s.substreams.push_back(std::move(sizes));
      }
      sizes_read = true;
    } else if (id == kCrc) {
      std::uint64_t unknown = 0;
      for (std::size_t f = 0; f < s.folders.size(); ++f) {
        if (num[f] == 1 && s.folders[f].crc_defined) continue;
        unknown += num[f];
      }
      TRY(sevenz_read_digests(c, unknown));
    } else {
      return fail("7z: unexpected SubStreamsInfo property");
    }
  }
  if (!sizes_read) s.substreams = sevenz_default_substreams(s.folders, num);
  return {};
}

std::expected<void, std::string> read_files_info(SevenzCursor& c, SevenzArchive& a) {
  const std::uint64_t files = TRY(sevenz_read_count(c, kSevenzItemCountCap));
  for (;;) {
    const std::uint8_t type = TRY(sevenz_read_byte(c));
    if (type == kEnd) return {};
    const std::uint64_t size = TRY(sevenz_read_count(c, kSevenzItemCountCap));
    const auto data = TRY(sevenz_take(c, size));
    if (type == kName) {
      if (data.empty() || data[0] != 0) return fail("7z: external names are unsupported");
      a.names = sevenz_read_names(data.subspan(1), files);
    } else if (type == kEmptyStream) {
      SevenzCursor bits{.buf = data};
      a.empty_stream = TRY(sevenz_read_bits(bits, files));
    }
  }
}

std::string hex_list(const Bytes& id) {
  std::string out = "[";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02x}", id[i]);
  }
  return out + "]";
}

}  // namespace

std::expected<std::uint8_t, std::string> sevenz_read_byte(SevenzCursor& c) {
  if (c.pos >= c.buf.size()) return fail("7z: header truncated");
  return c.buf[c.pos++];
}

std::expected<std::uint64_t, std::string> sevenz_read_number(SevenzCursor& c) {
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

std::expected<std::uint64_t, std::string> sevenz_read_count(SevenzCursor& c, std::uint64_t limit) {
  const std::uint64_t v = TRY(sevenz_read_number(c));
  if (v > limit) return fail("7z: count out of range");
  return v;
}

std::expected<std::span<const std::uint8_t>, std::string> sevenz_take(SevenzCursor& c,
                                                                      std::uint64_t n) {
  if (n > kU64Max - c.pos) return fail("7z: overflow");
  if (n > c.buf.size() - c.pos) return fail("7z: header truncated");
  auto out = c.buf.subspan(c.pos, n);
  c.pos += n;
  return out;
}

std::expected<std::vector<bool>, std::string> sevenz_read_bits(SevenzCursor& c, std::uint64_t n) {
  // Every eight flags need one byte: refuse a count the buffer cannot hold
  // before the flags are allocated.
  if ((n + 7) / 8 > c.buf.size() - c.pos) {
    c.pos = c.buf.size();
    return fail("7z: header truncated");
  }
  std::vector<bool> bits;
  bits.reserve(n);
  std::uint8_t byte = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 8 == 0) byte = TRY(sevenz_read_byte(c));
    bits.push_back((byte & (0x80u >> (i % 8))) != 0);
  }
  return bits;
}

std::expected<std::vector<bool>, std::string> sevenz_read_digests(SevenzCursor& c,
                                                                  std::uint64_t n) {
  const std::uint8_t all = TRY(sevenz_read_byte(c));
  std::vector<bool> defined;
  std::uint64_t count = 0;
  if (all != 0) {
    if (n > (c.buf.size() - c.pos) / 4) return fail("7z: header truncated");
    defined.assign(n, true);
    count = n;
  } else {
    defined = TRY(sevenz_read_bits(c, n));
    count = static_cast<std::uint64_t>(std::count(defined.begin(), defined.end(), true));
  }
  TRY(sevenz_take(c, count * 4));
  return defined;
}

std::uint64_t sevenz_folder_unpack_size(const SevenzFolder& folder) {
  for (std::size_t i = 0; i < folder.unpack_sizes.size(); ++i) {
    const bool bound = std::any_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                   [&](const SevenzBindPair& b) { return b.out_index == i; });
    if (!bound) return folder.unpack_sizes[i];
  }
  return 0;
}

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
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != want[i]) return false;
  }
  return true;
}

std::expected<Bytes, std::string> sevenz_read_at(std::FILE* file, std::uint64_t offset,
                                                 std::uint64_t size, std::uint64_t cap) {
  if (size > cap)
    return fail(fmt::format("7z: stream of {} bytes exceeds the {}-byte cap", size, cap));
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return fail(fmt::format("7z: seek: {}", std::strerror(EINVAL)));
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
    return fail(fmt::format("7z: seek: {}", std::strerror(errno)));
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
      return fail(fmt::format("7z: read: {}", why));
    }
  }
  return out;
}

std::expected<SevenzFolder, std::string> sevenz_read_folder(SevenzCursor& c) {
  SevenzFolder f;
  const std::uint64_t coders = TRY(sevenz_read_count(c, kSevenzCoderCountCap));
  std::uint64_t total_in = 0;
  std::uint64_t total_out = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    SevenzCoder coder;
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
    if ((flags & 0x80u) != 0) return fail("7z: alternative coder methods are unsupported");
    total_in += coder.in_streams;
    total_out += coder.out_streams;
    f.coders.push_back(std::move(coder));
  }
  const std::uint64_t pairs = total_out == 0 ? 0 : total_out - 1;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    SevenzBindPair b;
    b.in_index = TRY(sevenz_read_number(c));
    b.out_index = TRY(sevenz_read_number(c));
    f.bind_pairs.push_back(b);
  }
  f.packed_streams = total_in > pairs ? total_in - pairs : 0;
  if (f.packed_streams > 1) {
    for (std::uint64_t i = 0; i < f.packed_streams; ++i) TRY(sevenz_read_number(c));
  }
  return f;
}

std::expected<SevenzStreamsInfo, std::string> sevenz_read_streams_info(SevenzCursor& c) {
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
        if (s.substreams.empty()) {
          s.substreams = sevenz_default_substreams(
              s.folders, counts ? *counts : std::vector<std::uint64_t>(s.folders.size(), 1));
        }
        return s;
      default:
        return fail("7z: unexpected StreamsInfo property");
    }
  }
}

std::expected<Bytes, std::string> sevenz_decode_folder(std::FILE* file,
                                                       const SevenzStreamsInfo& streams,
                                                       std::size_t folder_index,
                                                       std::uint64_t wanted) {
  if (folder_index >= streams.folders.size()) return fail("7z: pack index");
  const SevenzFolder& folder = streams.folders[folder_index];
  if (folder.coders.size() != 1 || folder.packed_streams != 1)
    return fail("7z: multi-coder folders (filters / encryption) are unsupported");
  if (wanted > kSevenzDecodeCap) return fail("7z: member too large");
  std::uint64_t pack_index = 0;
  for (std::size_t i = 0; i < folder_index; ++i)
    pack_index = sat_add(pack_index, streams.folders[i].packed_streams);
  if (pack_index >= streams.pack_sizes.size()) return fail("7z: pack index");
  std::uint64_t offset = sat_add(32, streams.pack_pos);
  for (std::uint64_t i = 0; i < pack_index; ++i) offset = sat_add(offset, streams.pack_sizes[i]);
  if (offset == kU64Max) return fail("7z: overflow");
  const Bytes packed =
      TRY(sevenz_read_at(file, offset, streams.pack_sizes[pack_index], kSevenzDecodeCap));
  const std::size_t expected =
      static_cast<std::size_t>(std::min(sevenz_folder_unpack_size(folder), wanted));

  const Bytes& method = folder.coders[0].method;
  if (method.empty() || (method.size() == 1 && method[0] == 0x00)) {
    if (packed.size() <= expected) return packed;
    return Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(expected));
  }
  if (method.size() == 1 && method[0] == 0x21) return lzma2_decode(packed, expected);
  if (method == Bytes{0x03, 0x01, 0x01})
    return lzma_decode_stream(folder.coders[0].props, packed, expected);
  return fail("7z: unsupported coder " + hex_list(method));
}

std::expected<SevenzArchive, std::string> sevenz_read_header(std::FILE* file) {
  const Bytes start = TRY(sevenz_read_at(file, 0, 32, 32));
  if (!std::equal(std::begin(kSignature), std::end(kSignature), start.begin()))
    return fail("not a 7z archive");
  const std::uint64_t next_offset = read_le64(&start[12]);
  const std::uint64_t next_size = read_le64(&start[20]);
  if (next_offset >= kU64Max - 31) return fail("7z: offset");
  Bytes header = TRY(sevenz_read_at(file, next_offset + 32, next_size, kSevenzHeaderCap));

  for (int level = 0; level < kMaxEncodedHeaders && !header.empty() && header[0] == kEncodedHeader;
       ++level) {
    SevenzCursor c{.buf = header, .pos = 1};
    const SevenzStreamsInfo packed = TRY(sevenz_read_streams_info(c));
    if (packed.folders.empty()) return fail("7z: encoded header has no folder");
    const std::uint64_t size = sevenz_folder_unpack_size(packed.folders[0]);
    if (size > kSevenzHeaderCap) return fail("7z: header too large");
    header = TRY(sevenz_decode_folder(file, packed, 0, size));
  }

  SevenzCursor c{.buf = header};
  TRY(expect_id(c, kHeader, "7z: expected Header"));
  SevenzArchive a;
  std::uint8_t id = TRY(sevenz_read_byte(c));
  if (id == kArchiveProperties) {
    for (;;) {
      const std::uint8_t type = TRY(sevenz_read_byte(c));
      if (type == 0) break;
      const std::uint64_t n = TRY(sevenz_read_count(c, kSevenzItemCountCap));
      TRY(sevenz_take(c, n));
    }
    id = TRY(sevenz_read_byte(c));
  }
  if (id == kAdditionalStreamsInfo) return fail("7z: additional streams are unsupported");
  if (id == kMainStreamsInfo) {
    a.streams = TRY(sevenz_read_streams_info(c));
    id = TRY(sevenz_read_byte(c));
  }
  if (id == kFilesInfo) TRY(read_files_info(c, a));
  return a;
}

std::expected<std::vector<SbsarMember>, std::string> sevenz_extract_members(std::FILE* file) {
  const SevenzArchive a = TRY(sevenz_read_header(file));
  const auto& subs = a.streams.substreams;
  std::vector<SbsarMember> members;
  std::size_t folder = 0;
  std::size_t sub = 0;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < a.names.size(); ++i) {
    if (i < a.empty_stream.size() && a.empty_stream[i]) continue;
    if (folder >= subs.size()) break;
    if (sub >= subs[folder].size()) {
      do {
        ++folder;
      } while (folder < subs.size() && subs[folder].empty());
      if (folder >= subs.size()) break;
      sub = 0;
      offset = 0;
    }
    const std::uint64_t size = subs[folder][sub];
    const std::uint64_t end = sat_add(offset, size);
    if (size <= kSevenzMemberCap && sevenz_is_xml_name(a.names[i])) {
      const Bytes data = TRY(sevenz_decode_folder(file, a.streams, folder, end));
      if (end == kU64Max || data.size() < end) return fail("7z: member truncated");
      members.push_back(SbsarMember{
          .name = a.names[i],
          .data = Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                        data.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    ++sub;
    offset = end;
  }
  return members;
}

}  // namespace novra::assets::sbsar
