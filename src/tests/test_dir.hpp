/*
 * Gives a test its own temporary folder, and helpers to read and write whole files in binary mode,
 * so that bytes are not translated.
 */
#pragma once
// A private scratch folder for one test, removed afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/private_files.hpp"

namespace novra::app::testing {

class TestDir {
 public:
  TestDir() {
    auto dir = platform::make_private_temp_dir("novra-app-test-");
    if (!dir) throw std::runtime_error("cannot make a private temporary folder");
    path_ = *dir;
  }
  ~TestDir() {
    // The error code form reports a failed removal without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, while the other object may still be using
  // it.
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Nothing means the file could not be opened; an empty file gives an empty string.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  // Replaces earlier content. The stream is a temporary, so it is flushed and closed when this
  // statement ends, and the file can be read right after.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace novra::app::testing
