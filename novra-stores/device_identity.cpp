/*
 * Maps the identity to and from its JSON object, with the same four member names on both sides,
 * and saves it through the shared atomic document writer.
 */
#include "novra-stores/device_identity.hpp"

#include "novra-stores/document.hpp"

namespace novra::stores {
namespace json = core::json;

json::Result<DeviceIdentity> read_device_identity(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"deviceId", "fingerprint", "hlc", "displayName"};
  auto r = TRY(json::Record::open(v, "DeviceIdentity", kFields));
  DeviceIdentity d;
  // A missing required member fails the whole read, which load_document treats as a corrupt file
  // and moves aside; only displayName may be absent.
  d.deviceId = TRY(r.required<std::string>("deviceId"));
  d.fingerprint = TRY(r.required<std::string>("fingerprint"));
  d.hlc = TRY(r.required<std::int64_t>("hlc"));
  d.displayName = TRY(r.optional<std::string>("displayName"));
  return d;
}

void write_json(json::Writer& w, const DeviceIdentity& d) {
  w.begin_object()
      .member("deviceId", d.deviceId)
      .member("fingerprint", d.fingerprint)
      .member("hlc", d.hlc)
      .member_opt("displayName", d.displayName)
      .end_object();
}

std::expected<void, StoreError> write_device_identity(const DeviceIdentity& identity, const std::filesystem::path& path) {
  return write_document(path, identity);
}

}  // namespace novra::stores
