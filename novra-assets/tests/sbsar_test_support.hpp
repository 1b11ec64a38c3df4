#pragma once
// Shared pieces of the package reader tests: running the real compressors,
// hand-building 7z files for shapes no tool writes, and deterministic data.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crc32.hpp"
#include "platform/run_process.hpp"
#include "novra-assets/sbsar/lzma.hpp"

namespace novra::assets::sbsar::testing {

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs a program with the given input and returns its standard output; the
// test fails when it cannot start or exits non-zero.
inline Bytes run_tool(std::vector<std::string> argv, const Bytes& input = {},
                      const std::optional<std::filesystem::path>& dir = std::nullopt) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_bytes = std::string(input.begin(), input.end());
  spec.working_dir = dir;
  spec.stdout_limit = 512u << 20;
  auto r = platform::run_process(spec);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  EXPECT_TRUE(r->succeeded()) << spec.argv[0] << ": " << r->stderr_bytes;
  return to_bytes(r->stdout_bytes);
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Text with repeats at many distances, so that compressors use literals,
// matches and all four rep distances.
inline Bytes text_bytes(std::size_t n, std::uint32_t seed) {
  static const char* kWords[] = {"<input ", "identifier=\"", "roughness", "\" type=\"0\"",
                                 "/>\n", "basecolor ", "normal", "  ", "0.5,0.25,1", "é∂"};
  std::mt19937 gen(seed);
  Bytes out;
  while (out.size() < n) {
    const std::string_view w = kWords[gen() % std::size(kWords)];
    out.insert(out.end(), w.begin(), w.end());
    if (gen() % 7 == 0) out.push_back(static_cast<std::uint8_t>(gen()));
  }
  out.resize(n);
  return out;
}

inline void write_file(const std::filesystem::path& p, const Bytes& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr open_file(const std::filesystem::path& p) {
  FilePtr f(std::fopen(p.c_str(), "rb"));
  EXPECT_NE(f, nullptr) << p;
  return f;
}

// The 7z variable-length number.
inline void put_number(Bytes& out, std::uint64_t v) {
  int extra = 0;
  while (extra < 8 && v >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    out.push_back(0xFF);
  } else {
    const std::uint8_t lead = static_cast<std::uint8_t>(0xFF00u >> extra);
    out.push_back(static_cast<std::uint8_t>(lead | (v >> (8 * extra))));
  }
  for (int i = 0; i < extra; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_le64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_le32_at(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 7z file: the signature header, `packed` at byte 32 and `header` after
// it, unless the offset or size are given. Both header CRCs are right, so
// that the reader gets past them to the shape under test.
inline Bytes sevenz_file(const Bytes& packed, const Bytes& header,
                         std::optional<std::uint64_t> next_offset = std::nullopt,
                         std::optional<std::uint64_t> next_size = std::nullopt) {
  Bytes out = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04, 0, 0, 0, 0};
  put_le64(out, next_offset.value_or(packed.size()));
  put_le64(out, next_size.value_or(header.size()));
  out.insert(out.end(), {0, 0, 0, 0});
  put_le32_at(out, 28, platform::crc32_of(header));
  put_le32_at(out, 8, platform::crc32_of(std::span(out).subspan(12, 20)));
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

inline void put_utf16_names(Bytes& out, const std::vector<std::string>& names) {
  Bytes data = {0x00};
  for (const auto& n : names) {
    for (char c : n) data.insert(data.end(), {static_cast<std::uint8_t>(c), 0});
    data.insert(data.end(), {0, 0});
  }
  out.push_back(0x11);
  put_number(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

// One simple folder: a coder with the given method id and properties, one
// unpack size.
inline void put_simple_folder(Bytes& out, const Bytes& method, const Bytes& props = {}) {
  out.push_back(0x01);  // one coder
  std::uint8_t flags = static_cast<std::uint8_t>(method.size());
  if (!props.empty()) flags |= 0x20;
  out.push_back(flags);
  out.insert(out.end(), method.begin(), method.end());
  if (!props.empty()) {
    put_number(out, props.size());
    out.insert(out.end(), props.begin(), props.end());
  }
}

}  // namespace novra::assets::sbsar::testing
