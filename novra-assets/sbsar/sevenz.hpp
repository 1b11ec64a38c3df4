#pragma once
// The 7z container of a material package, read only as far as the package
// description needs: a plain or LZMA-compressed header, folders of one
// coder with one packed stream (Copy, LZMA, LZMA2), and the members whose
// names end in ".xml". Every failure is one plain text beginning "7z: " (or
// "not a 7z archive", or a decoder's text).
//
// Checksums: the start header's and the next header's CRCs, an encoded
// header's folder CRC, every extracted member's CRC and a decoded folder's
// CRC are compared where the archive gives them, and a mismatch does not stop
// the read: packages that other tools open despite a damaged checksum open
// here too. The first mismatch of a read is logged. Members are decoded straight into their
// own buffers: a folder is decoded once, up to the end of its last wanted
// member, and the bytes between wanted members pass through the decoder's
// dictionary only.
//
// Layout, as read:
//   bytes 0..5    signature 37 7A BC AF 27 1C
//   bytes 12..19  next-header offset (LE, counted from byte 32)
//   bytes 20..27  next-header size (LE)
//   next header   Header (0x01) or EncodedHeader (0x17) property blocks,
//                 numbers in the 7z variable-length form.
// Counts read from a header are bounded (see the limits below) and every
// list grows only as its items are actually read, so a hostile count costs
// nothing until the bytes behind it exist.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/sbsar/lzma.hpp"

namespace novra::assets::sbsar {

inline constexpr std::uint64_t kSevenzHeaderCap = 16u << 20;
inline constexpr std::uint64_t kSevenzMemberCap = 64u << 20;
inline constexpr std::uint64_t kSevenzDecodeCap = 256u << 20;
inline constexpr std::uint64_t kSevenzStreamCountCap = 1u << 20;
inline constexpr std::uint64_t kSevenzItemCountCap = 16u << 20;
inline constexpr std::uint64_t kSevenzCoderCountCap = 64;
inline constexpr std::uint64_t kSevenzPropsCap = 65536;

struct SevenzCoder {
  Bytes method;
  Bytes props;
  std::uint64_t in_streams = 1;
  std::uint64_t out_streams = 1;
};

struct SevenzBindPair {
  std::uint64_t in_index = 0;
  std::uint64_t out_index = 0;
};

struct SevenzFolder {
  std::vector<SevenzCoder> coders;
  std::vector<SevenzBindPair> bind_pairs;
  std::vector<std::uint64_t> unpack_sizes;
  std::uint64_t packed_streams = 0;
  bool crc_defined = false;
  std::uint32_t crc = 0;
};

struct SevenzStreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<SevenzFolder> folders;
  std::vector<std::vector<std::uint64_t>> substreams;
  // Parallel to `substreams`: each stream's CRC when the archive gives one.
  std::vector<std::vector<std::optional<std::uint32_t>>> substream_crcs;
};

// A digest block: which items have a CRC, and the CRCs (0 where none).
struct SevenzDigests {
  std::vector<bool> defined;
  std::vector<std::uint32_t> values;
};

struct SevenzArchive {
  SevenzStreamsInfo streams;
  std::vector<std::string> names;
  std::vector<bool> empty_stream;
};

struct SbsarMember {
  std::string name;
  Bytes data;
  bool operator==(const SbsarMember&) const = default;
};

// A cursor over a header buffer.
struct SevenzCursor {
  std::span<const std::uint8_t> buf;
  std::size_t pos = 0;
};

[[nodiscard]] std::expected<std::vector<SbsarMember>, AssetError> sevenz_extract_members(std::FILE* file);
[[nodiscard]] std::expected<SevenzArchive, AssetError> sevenz_read_header(std::FILE* file);
[[nodiscard]] std::expected<Bytes, AssetError> sevenz_read_at(std::FILE* file, std::uint64_t offset,
                                                 std::uint64_t size, std::uint64_t cap);
[[nodiscard]] std::expected<SevenzStreamsInfo, AssetError> sevenz_read_streams_info(SevenzCursor& c);
[[nodiscard]] std::expected<SevenzFolder, AssetError> sevenz_read_folder(SevenzCursor& c);
[[nodiscard]] std::expected<Bytes, AssetError> sevenz_decode_folder(std::FILE* file,
                                                       const SevenzStreamsInfo& streams,
                                                       std::size_t folder_index,
                                                       std::uint64_t wanted);
// The first `wanted` bytes of a folder (fewer when its stream ends early)
// handed to `sink`; the number of bytes produced.
[[nodiscard]] std::expected<std::uint64_t, AssetError> sevenz_decode_folder_to(
    std::FILE* file, const SevenzStreamsInfo& streams, std::size_t folder_index, std::uint64_t wanted,
    LzmaSink& sink);

[[nodiscard]] std::expected<std::uint8_t, AssetError> sevenz_read_byte(SevenzCursor& c);
[[nodiscard]] std::expected<std::uint64_t, AssetError> sevenz_read_number(SevenzCursor& c);
[[nodiscard]] std::expected<std::uint64_t, AssetError> sevenz_read_count(SevenzCursor& c, std::uint64_t limit);
[[nodiscard]] std::expected<std::span<const std::uint8_t>, AssetError> sevenz_take(SevenzCursor& c,
                                                                      std::uint64_t n);
[[nodiscard]] std::expected<std::vector<bool>, AssetError> sevenz_read_bits(SevenzCursor& c, std::uint64_t n);
[[nodiscard]] std::expected<SevenzDigests, AssetError> sevenz_read_digests(SevenzCursor& c,
                                                                          std::uint64_t n);
std::uint64_t sevenz_folder_unpack_size(const SevenzFolder& folder);
std::vector<std::vector<std::uint64_t>> sevenz_default_substreams(
    const std::vector<SevenzFolder>& folders, const std::vector<std::uint64_t>& counts);
std::vector<std::string> sevenz_read_names(std::span<const std::uint8_t> data,
                                           std::size_t max_names);
bool sevenz_is_xml_name(std::string_view name);

}  // namespace novra::assets::sbsar
