// The first byte picks the reader, the rest is its input: 0 a whole package
// (through a memory-backed file), 1 an LZMA stream (next byte: properties),
// 2 an LZMA2 stream, 3 description XML text.
#include <cstdint>
#include <cstdio>

#include "novra-assets/sbsar/description.hpp"
#include "novra-assets/sbsar/lzma.hpp"
#include "novra-assets/sbsar/xml.hpp"

namespace {
constexpr std::size_t kExpected = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novra::assets::sbsar;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      // fmemopen refuses an empty buffer; an empty package is a one-byte
      // input, which the reader sees as a file too short for its header.
      if (rest.empty()) return 0;
      std::FILE* f = fmemopen(const_cast<std::uint8_t*>(rest.data()), rest.size(), "rb");
      if (f == nullptr) return 0;
      auto r = sbsar_read_description(f);
      std::fclose(f);
      if (!r && r.error().text.empty()) __builtin_trap();  // every failure names itself
      break;
    }
    case 1: {
      if (rest.empty()) return 0;
      auto r = lzma_decode_stream(rest.first(1), rest.subspan(1), kExpected);
      if (r && r->size() > kExpected) __builtin_trap();
      break;
    }
    case 2: {
      auto r = lzma2_decode(rest, kExpected);
      if (r && r->size() > kExpected) __builtin_trap();
      break;
    }
    default: {
      auto r = xml_parse(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      if (!r && !r.error().text.starts_with("xml: ")) __builtin_trap();
      break;
    }
  }
  return 0;
}
