#pragma once
// A regular file's bytes mapped read-only into memory: a large document is
// read from the page cache where it lies, without a copy into the process.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace novra::platform {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // The bytes as they were when mapped. A file changed in place by another
  // program meanwhile shows its change; callers read files written whole by
  // rename.
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

  // Not a regular file: EINVAL. An empty file maps to no bytes.
  [[nodiscard]] static std::expected<MappedFile, std::error_code> open(const std::filesystem::path& path);

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace novra::platform
