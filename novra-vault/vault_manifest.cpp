/*
 * Reads and writes the library marker as JSON and derives its path from a library root. Members
 * the reader does not know are kept and written back after the known ones, so a marker with
 * further keys survives a round trip. The reader accepts any format version that fits the field;
 * comparing it with the supported one is left to the caller that adopts the library.
 */
#include "novra-vault/vault_manifest.hpp"

namespace novra::vault {
namespace json = core::json;

json::Result<VaultManifest> read_vault_manifest(json::ValueRef v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct VaultManifest"));
  static constexpr std::string_view kFields[] = {"formatVersion", "libraryId", "createdAtMs", "createdByDevice",
                                                 "createdByUser"};
  // kFields tells the record which keys are known; whatever else the object holds comes back from
  // unknown_members below. The first missing or ill-typed field ends the read with its error.
  auto r = TRY(json::Record::open(v, "VaultManifest", kFields));
  VaultManifest m;
  m.formatVersion = TRY(r.required<std::uint32_t>("formatVersion"));
  m.libraryId = TRY(r.required<std::string>("libraryId"));
  m.createdAtMs = TRY(r.required<std::uint64_t>("createdAtMs"));
  m.createdByDevice = TRY(r.required<std::string>("createdByDevice"));
  m.createdByUser = TRY(r.required<std::string>("createdByUser"));
  for (json::ValueRef member : r.unknown_members())
    m.extra.insert_or_assign(std::string(member.key()), TRY(json::read_free_value(member)));
  return m;
}

void write_json(json::Writer& w, const VaultManifest& m) {
  w.begin_object()
      .member("formatVersion", m.formatVersion)
      .member("libraryId", m.libraryId)
      .member("createdAtMs", m.createdAtMs)
      .member("createdByDevice", m.createdByDevice)
      .member("createdByUser", m.createdByUser);
  // Extra keys cannot repeat one of the five above when they come from read_vault_manifest, which
  // files those under their own fields.
  for (const auto& [key, value] : m.extra) w.key(key).free_value(value);
  w.end_object();
}

std::filesystem::path vault_folder(const std::filesystem::path& library_root) {
  return library_root / std::string(kVaultFolderName);
}

std::filesystem::path vault_manifest_path(const std::filesystem::path& library_root) {
  return vault_folder(library_root) / std::string(kVaultManifestName);
}

}  // namespace novra::vault
