/*
 * Stores byte blobs in a content-addressed folder and finds them again by id. Writing normalises
 * the extension and returns the id; reading goes through opening, which checks the id's form
 * before building a path from it and then checks that the file exists.
 */
#include "novra-caps/blob_pool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "novra-assets/pool.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "novra-core/try.hpp"

namespace novra::caps {
namespace {
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
}  // namespace

std::filesystem::path blob_pool_dir() { return stores::plugins_data_dir() / "blobs"; }

std::expected<std::string, CapError> blob_pool_put(const std::filesystem::path& pool, std::span<const std::uint8_t> bytes,
                                                   std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // Lower-casing comes before both the write and the returned id, so "..PNG" becomes "png" in
  // each.
  std::string ext = core::ascii_lower(extension);
  if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), alnum))
    return std::unexpected(CapError::denied("invalid blob extension " + ext));
  auto hash = assets::pool_write_bytes(pool, bytes, ext);
  if (!hash) return std::unexpected(CapError::io(hash.error().text));
  return *hash + "." + ext;
}

std::expected<std::filesystem::path, CapError> blob_pool_open(const std::filesystem::path& pool, std::string_view id) {
  // Splitting at the first dot leaves any further dot in ext, where alnum refuses it:
  // "ab12.tar.gz" is invalid.
  auto dot = id.find('.');
  auto invalid = [&] { return std::unexpected(CapError::denied("invalid blob id " + std::string(id))); };
  if (dot == std::string_view::npos) return invalid();
  std::string_view hash = id.substr(0, dot), ext = id.substr(dot + 1);
  // The folder name below needs two characters. Once this check and the next have passed, the id
  // holds one dot and no separator, so it adds exactly one file name to the path.
  if (hash.size() < 2 || !std::all_of(hash.begin(), hash.end(), lower_hex)) return invalid();
  if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), alnum)) return invalid();
  // "ab12.json" is looked up as ab/ab12.json under the pool.
  std::filesystem::path path = pool / std::string(hash.substr(0, 2)) / std::string(id);
  struct stat st;
  // Any stat failure, a denied permission included, is reported as not found.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return std::unexpected(CapError::io("blob '" + std::string(id) + "' not found"));
  return path;
}

std::expected<std::vector<std::uint8_t>, CapError> blob_pool_read(const std::filesystem::path& pool, std::string_view id) {
  auto path = TRY(blob_pool_open(pool, id));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(CapError::io(std::strerror(errno)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(CapError::io(std::strerror(errno)));
  return bytes;
}

}  // namespace novra::caps
