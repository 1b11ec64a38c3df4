/*
 * Lets probe tests produce input files with external tools, get ffprobe's answer as JSON to
 * compare with, and move bytes between files and memory. The helpers at the end build nested
 * big-endian structures: a payload is filled with the put functions, wrapped by box, and joined
 * with its siblings by cat.
 */
#pragma once
// Media files made by the real tools (ffmpeg, ImageMagick) for the probe
// tests, and ffprobe's own JSON of them as the oracle.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/run_process.hpp"
#include "platform/unique_fd.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets::probe::testing {

// Runs a tool to completion; a failure is reported with its error output.
inline bool run_tool(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = platform::run_process(spec);
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return false;
  }
  if (!r->succeeded()) {
    // argv was moved into spec, so the tool's name has to be read back from there.
    ADD_FAILURE() << spec.argv[0] << " failed: " << r->stderr_bytes;
    return false;
  }
  return true;
}

// Gives JSON null when ffprobe cannot run or fails, and a discarded value when its output does not
// parse.
inline nlohmann::json ffprobe_oracle(const std::filesystem::path& file) {
  platform::ProcessSpec spec;
  spec.argv = {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()};
  auto r = platform::run_process(spec);
  if (!r || !r->succeeded()) return nullptr;
  return nlohmann::json::parse(r->stdout_bytes, nullptr, false);
}

// The pointer leads into doc and lives no longer than it; doc must be an object that has
// "streams".
inline const nlohmann::json* oracle_stream(const nlohmann::json& doc, std::string_view type) {
  for (const auto& s : doc["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline platform::UniqueFd open_file(const std::filesystem::path& p) {
  return platform::UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

// Big-endian box building for hand-made structures.
using Buf = std::vector<std::uint8_t>;
inline void put32(Buf& b, std::uint32_t v) {
  // s is signed so that the loop can end at -8; 24 is written as 00 00 00 18.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_text(Buf& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline Buf box(std::string_view type, const Buf& payload) {
  Buf b;
  // The size counts its own four bytes and a four-character type: a 4-byte payload gives 12.
  put32(b, static_cast<std::uint32_t>(payload.size() + 8));
  put_text(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Buf zeros(std::size_t n) { return Buf(n, 0); }
inline Buf as_text_buf(std::string_view s) { return Buf(s.begin(), s.end()); }

}  // namespace novra::assets::probe::testing
