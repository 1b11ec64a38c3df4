/*
 * Names cook-cache entries and finds .sbsar packages on disk. Both entry names depend on nothing
 * but their arguments, so a package maps to the same folder on each run, and a change to either
 * format would orphan entries already stored. sbs_asset_source joins the cache root with the name
 * hashed from the path; it neither checks that the package exists nor creates the entry.
 */
#include "novra-substance/sources.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-substance/cook_cache.hpp"

namespace novra::substance {
namespace fs = std::filesystem;

namespace {

// The xor must come before the multiply, and the unsigned product wraps modulo 2^32 as the hash
// needs.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

std::string sbs_local_entry_name(const fs::path& sbsar) {
  return fmt::format("local-{:08x}", fnv1a32(core::utf8_lossy(sbsar.native())));
}

std::string safe_name_chars(std::string_view text, std::size_t n) {
  std::string out;
  const std::u32string chars = core::utf8_decode_lossy(text);
  for (std::size_t i = 0; i < chars.size() && i < n; ++i) {
    const char32_t c = chars[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  return out;
}

std::string sbs_server_entry_name(std::string_view coll, std::string_view file_id, std::int64_t version) {
  const std::string c = safe_name_chars(coll, 200);
  const std::string f = safe_name_chars(file_id, 200);
  // Sanitising can fold two names into one: "my mats" and "my+mats" both become "my-mats". The
  // hash of the raw pair keeps their entries apart, also when a name was merely cut at 200
  // characters.
  if (c == coll && f == file_id) return fmt::format("{}-{}-v{}", c, f, version);
  const std::string raw = std::string(coll) + "/" + std::string(file_id);
  return fmt::format("{}-{}-{:08x}-v{}", c, f, fnv1a32(raw), version);
}

bool sbs_has_sbsar_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, so plain ".sbsar" has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 5 && core::ascii_lower(ext) == "sbsar";
}

std::optional<fs::path> sbs_find_sbsar(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    struct stat st {};
    const fs::path p = it->path();
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sbs_has_sbsar_extension(p)) return p;
  }
  return std::nullopt;
}

std::expected<SbsLocalSource, core::ApiError> sbs_asset_source(const fs::path& sbsar) {
  const fs::path cache = TRY(sbs_cache_dir());
  return SbsLocalSource{.sbsarPath = sbsar, .cacheEntry = cache / sbs_local_entry_name(sbsar), .fromCache = false};
}

}  // namespace novra::substance
