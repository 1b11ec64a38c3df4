#pragma once
// The file-removal core of the local-data wipe. Every removal is guarded: a
// target is touched only when it lies inside one of the known folders (or a
// data root whose name carries the product name), is not one of them nor an
// ancestor of one, is written without "." or ".." parts, and is recognisably
// the program's own; of the shared temp folder only entries this user owns
// are taken. Removal works from directory descriptors (tree_removal.hpp):
// links are removed, never followed, and depth is not limited by PATH_MAX.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "novra-core/json_write.hpp"

namespace novra::stores {

struct WipeContext {
  std::string identifier;  // the application identifier (reverse-domain name)
  std::filesystem::path home;
  std::filesystem::path roaming;
  std::filesystem::path local;
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path temp;
  std::filesystem::path data_root;
  std::filesystem::path program_data;
  bool data_root_override = false;
};

struct WipeReport {
  std::vector<std::string> removed;
  std::uint64_t missing = 0;
  std::vector<std::string> failed;
  std::vector<std::string> refused;
  std::vector<std::string> notes;

  bool operator==(const WipeReport&) const = default;
};
void write_json(core::json::Writer& w, const WipeReport& r);

WipeReport wipe_local_data(const WipeContext& context, bool remove_device);
void merge_wipe_reports(WipeReport& into, WipeReport from);

}  // namespace novra::stores
