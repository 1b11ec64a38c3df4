/*
 * Answers reads of a single asset: its merged library state, its full detail, or its file content
 * as base64 text. Each takes the scope's catalog mutex for its lookup, and the file read releases
 * it before touching the disk. The detail joins two sources, the index entry for what the file is
 * and the library state for what users set on it. Only a missing entry is an error there; a
 * missing state leaves those fields at their defaults.
 */
#include "novra-vault/asset_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "novra-core/vault_scope.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-stores/vault_cells.hpp"
#include "novra-vault/asset_file.hpp"
#include "novra-core/base64.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {
namespace {

using core::ApiError;
using core::ApiErrorCode;

ApiError no_asset(const std::string& id) { return core::api_error_not_found("no asset " + id, std::nullopt); }

// The file's base64, encoded as it is read: only the text is held, never the
// bytes beside it. Room is kept for two more characters, so that the caller
// can quote it as JSON without another copy.
std::expected<std::string, std::error_code> read_file_base64(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string text;
  struct stat st {};
  // For 10 bytes this reserves (10 + 2) / 3 * 4 + 2 = 18: 16 characters of base64 and the 2 spare.
  // The size is just a hint, so a failed fstat or a file that grows costs a reallocation, not a
  // wrong result.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve((static_cast<std::size_t>(st.st_size) + 2) / 3 * 4 + 2);
  // A whole number of 3-byte groups per piece: the pieces' encodings join
  // into the encoding of the whole.
  std::vector<char> piece(3 << 16);
  std::size_t held = 0;
  for (;;) {
    // The space asked for is never 0, since a full piece is emptied below before the next read. A
    // result of 0 therefore means the end of the file.
    ssize_t n = ::read(fd, piece.data() + held, piece.size() - held);
    // A signal interrupted the call before it read anything, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    held += static_cast<std::size_t>(n);
    // Short reads are gathered until the piece is full: 100000 bytes and then 96608 fill its
    // 196608. Encoding a partly filled piece earlier could put "=" padding in the middle of the
    // text.
    if (n > 0 && held < piece.size()) continue;
    text += core::base64_encode(std::string_view(piece.data(), held));
    held = 0;
    if (n == 0) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

void write_json(core::json::Writer& w, const MergedAssetAnswer& a) {
  const core::MergedAssetState& s = a.state;
  w.begin_object()
      .member("tags", s.tags)
      .member("favorite", s.favorite)
      .member("rating", s.rating)
      .member("description", s.description)
      .member("thumb", s.thumb);
  // Missing stats are written as an explicit null, so the key is present either way.
  w.key("stats");
  if (s.stats) stores::write_baked_stats(w, *s.stats);
  else w.null();
  w.member("deleted", s.deleted).key("slots");
  stores::write_slot_map(w, s.slots);
  w.end_object();
}

void write_json(core::json::Writer& w, const VaultAssetDetail& d) {
  w.begin_object()
      .member("meta", d.meta)
      .member("filePath", d.filePath)
      .member("tags", d.tags)
      .member_opt("materialId", d.materialId)
      .member_opt("favorite", d.favorite)
      .member_opt("rating", d.rating)
      .member_opt("description", d.description);
  // Empty bindings leave the key out, whereas the merged answer above writes its slots even when
  // empty.
  if (!d.slotBindings.empty()) {
    w.key("slotBindings");
    stores::write_slot_map(w, d.slotBindings);
  }
  w.end_object();
}

std::optional<MergedAssetAnswer> vault_get_merged_state(VaultService& vault, const std::string& scope,
                                                        const std::string& id) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  // The index is not consulted, so an empty result means there is no library state for the id, not
  // that the asset is unknown.
  auto merged = stores::library_asset_state(catalog->value, id);
  if (!merged) return std::nullopt;
  return MergedAssetAnswer{std::move(*merged)};
}

std::expected<VaultAssetDetail, ApiError> vault_get_asset(VaultService& vault, const std::string& scope,
                                                          const std::string& id) {
  SharedCatalog catalog = vault.store(scope);
  std::lock_guard lock(catalog->mutex);
  stores::CatalogStore& store = catalog->value;
  auto thumbs = vault_thumbs_dir(store.roots);
  auto found = vault_find_asset(store, id);
  if (!found) return std::unexpected(no_asset(id));
  auto merged = stores::library_asset_state(store, found->entry.id);
  VaultAssetDetail d;
  d.meta = vault_asset_from_entry(found->entry, found->root.id, thumbs);
  d.filePath = core::utf8_lossy(vault_entry_file(found->root, found->entry).native());
  if (merged) {
    d.tags = merged->tags;
    d.favorite = merged->favorite;
    d.rating = merged->rating;
    d.description = merged->description;
    d.slotBindings = merged->slots;
  }
  // The material id is computed from the entry's key on each request; an entry without a key
  // leaves it unset.
  if (found->entry.materialKey) d.materialId = core::material_auto_id(*found->entry.materialKey);
  return d;
}

std::expected<std::string, ApiError> vault_read_file(VaultService& vault, const std::string& scope, const std::string& id) {
  std::filesystem::path path;
  {
    // Only the lookup holds the scope's lock: a large or slow file must not
    // stall every other use of the catalog while it is read.
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    auto found = vault_find_asset(catalog->value, id);
    if (!found) return std::unexpected(no_asset(id));
    // Refused before the path is opened, because reading a placeholder could start a download.
    if (found->entry.hydration == stores::Hydration::placeholder)
      return std::unexpected(core::api_error_invalid_state(
          fmt::format("asset {} is cloud-only (dataless) \u2014 hydrate it first (M5)", id), std::nullopt));
    path = vault_entry_file(found->root, found->entry);
  }
  // The lock is gone by now, so the file may be moved or deleted first; the open then fails and is
  // reported as an I/O error.
  auto text = read_file_base64(path);
  if (!text)
    return std::unexpected(core::api_error_io(
        fmt::format("read {}: {} (os error {})", id, text.error().message(), text.error().value()), std::nullopt));
  // Moved because the text can be large: a copy would hold it twice and need not keep the two
  // spare characters.
  return std::move(*text);
}

}  // namespace novra::vault
