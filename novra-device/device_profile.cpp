/*
 * Converts a device profile to and from JSON and ties it to its document on disk. Reading starts
 * in read_device_profile, which opens the object with the list of its field names and passes
 * nested values to one reader per type. TRY hands the first failure straight back to the caller,
 * so a half-filled profile is never returned. Writing nests in the same way through the write_json
 * overloads, and the two word tables serve both directions. The store functions at the end use
 * these two paths to load a profile and to save a new one.
 */
#include "novra-device/device_profile.hpp"

#include "novra-stores/document.hpp"

namespace novra::device {
namespace json = core::json;

namespace {
// Indexed by the numeric value of GpuVendor, so the order must match the enum: "amd" at 1 is
// GpuVendor::amd. Swapping two words would make stored documents read as the wrong vendor.
constexpr std::string_view kVendors[] = {"nvidia", "amd", "intel", "other"};
// Same rule for NetKind: the position is the enum value.
constexpr std::string_view kKinds[] = {"wifi", "ethernet", "other"};

// Enumerations are plain lower-case strings here.
template <typename E, std::size_t N>
json::Result<E> read_word(json::ValueRef v, const std::string_view (&names)[N]) {
  // Checked before the lookup so that a value of another type is reported as a type error.
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  std::size_t i = TRY(json::read_variant(v, names));
  // The position found becomes the enum value: "intel" is at index 2 in kVendors, so it gives
  // GpuVendor::intel.
  return static_cast<E>(i);
}

// Only the name is required. Braces evaluate their values from left to right, so when several
// fields are bad the error is about the first in that order.
json::Result<CpuInfo> read_cpu(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "coresPhysical", "coresLogical"};
  auto r = TRY(json::Record::open(v, "CpuInfo", kFields));
  return CpuInfo{TRY(r.required<std::string>("name")), TRY(r.optional<std::int64_t>("coresPhysical")),
                 TRY(r.optional<std::int64_t>("coresLogical"))};
}

// A module without capacityBytes fails, and through read_memory and read_device_profile that
// refuses the whole document.
json::Result<MemoryModule> read_module(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"capacityBytes", "speedMhz", "manufacturer"};
  auto r = TRY(json::Record::open(v, "MemoryModule", kFields));
  return MemoryModule{TRY(r.required<std::int64_t>("capacityBytes")), TRY(r.optional<std::int64_t>("speedMhz")),
                      TRY(r.optional<std::string>("manufacturer"))};
}

json::Result<MemoryInfo> read_memory(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"totalBytes", "modules"};
  auto r = TRY(json::Record::open(v, "MemoryInfo", kFields));
  MemoryInfo m;
  m.totalBytes = TRY(r.required<std::int64_t>("totalBytes"));
  // A missing key leaves the list empty, which matches the writer, since it leaves out an empty
  // list.
  if (auto list = r.get("modules")) m.modules = TRY(json::read_list(*list, read_module));
  return m;
}

json::Result<GpuInfo> read_gpu(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "vendor", "driverVersion", "isReal", "vramBytes"};
  auto r = TRY(json::Record::open(v, "GpuInfo", kFields));
  GpuInfo g;
  g.name = TRY(r.required<std::string>("name"));
  // The lambda binds the word table, because required_with takes a reader that gets only the
  // value.
  g.vendor = TRY(r.required_with("vendor", [](json::ValueRef x) { return read_word<GpuVendor>(x, kVendors); }));
  g.driverVersion = TRY(r.optional<std::string>("driverVersion"));
  g.isReal = TRY(r.required<bool>("isReal"));
  g.vramBytes = TRY(r.optional<std::int64_t>("vramBytes"));
  return g;
}

// No field is required here, so an object without any of them still gives a BoardInfo.
json::Result<BoardInfo> read_board(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"manufacturer", "product", "biosVersion"};
  auto r = TRY(json::Record::open(v, "BoardInfo", kFields));
  return BoardInfo{TRY(r.optional<std::string>("manufacturer")), TRY(r.optional<std::string>("product")),
                   TRY(r.optional<std::string>("biosVersion"))};
}

json::Result<NetAdapter> read_net(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "kind", "mac"};
  auto r = TRY(json::Record::open(v, "NetAdapter", kFields));
  NetAdapter n;
  n.name = TRY(r.required<std::string>("name"));
  n.kind = TRY(r.required_with("kind", [](json::ValueRef x) { return read_word<NetKind>(x, kKinds); }));
  n.mac = TRY(r.optional<std::string>("mac"));
  return n;
}
}  // namespace

// capturedAt and os are the only required fields: {"capturedAt":5,"os":"linux"} gives a profile
// with empty lists and no cpu, memory or motherboard. A field that is added must go into kFields,
// the struct and the writer as well.
json::Result<DeviceProfile> read_device_profile(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"capturedAt", "os",          "hostname", "cpu",        "memory",
                                                 "gpus",       "motherboard", "network",  "cudaVersion"};
  auto r = TRY(json::Record::open(v, "DeviceProfile", kFields));
  DeviceProfile p;
  p.capturedAt = TRY(r.required<std::int64_t>("capturedAt"));
  p.os = TRY(r.required<std::string>("os"));
  p.hostname = TRY(r.optional<std::string>("hostname"));
  p.cpu = TRY(r.optional_with("cpu", read_cpu));
  p.memory = TRY(r.optional_with("memory", read_memory));
  // Lists must be arrays when present: null is refused.
  if (auto list = r.get("gpus")) p.gpus = TRY(json::read_list(*list, read_gpu));
  p.motherboard = TRY(r.optional_with("motherboard", read_board));
  if (auto list = r.get("network")) p.network = TRY(json::read_list(*list, read_net));
  p.cudaVersion = TRY(r.optional<std::string>("cudaVersion"));
  return p;
}

// The keys must stay the same as those read_cpu asks for, or a saved profile can't be read back.
void write_json(json::Writer& w, const CpuInfo& c) {
  w.begin_object().member("name", c.name).member("coresPhysical", c.coresPhysical).member("coresLogical", c.coresLogical).end_object();
}

void write_json(json::Writer& w, const MemoryModule& m) {
  w.begin_object()
      .member("capacityBytes", m.capacityBytes)
      .member("speedMhz", m.speedMhz)
      .member("manufacturer", m.manufacturer)
      .end_object();
}

void write_json(json::Writer& w, const MemoryInfo& m) {
  w.begin_object().member("totalBytes", m.totalBytes);
  // Left out when empty. Reading a document without the key gives an empty vector again, so a
  // round trip keeps the value equal.
  if (!m.modules.empty()) w.member("modules", m.modules);
  w.end_object();
}

// The vendor's value is used as an index, so each GpuVendor needs an entry in kVendors: a fifth
// one without a word would read past the table.
void write_json(json::Writer& w, const GpuInfo& g) {
  w.begin_object()
      .member("name", g.name)
      .member("vendor", kVendors[static_cast<std::size_t>(g.vendor)])
      .member_opt("driverVersion", g.driverVersion)
      .member("isReal", g.isReal)
      .member_opt("vramBytes", g.vramBytes)
      .end_object();
}

void write_json(json::Writer& w, const BoardInfo& b) {
  w.begin_object()
      .member("manufacturer", b.manufacturer)
      .member("product", b.product)
      .member("biosVersion", b.biosVersion)
      .end_object();
}

// kind goes through kKinds in the same way, so NetKind::ethernet, value 1, is written as
// "ethernet".
void write_json(json::Writer& w, const NetAdapter& n) {
  w.begin_object()
      .member("name", n.name)
      .member("kind", kKinds[static_cast<std::size_t>(n.kind)])
      .member_opt("mac", n.mac)
      .end_object();
}

// Starts the output for the whole document; the nested members reach the overloads above. Empty
// gpus and network lists are left out, as the reader accepts their absence.
void write_json(json::Writer& w, const DeviceProfile& p) {
  w.begin_object().member("capturedAt", p.capturedAt).member("os", p.os).member_opt("hostname", p.hostname);
  w.member_opt("cpu", p.cpu).member_opt("memory", p.memory);
  if (!p.gpus.empty()) w.member("gpus", p.gpus);
  w.member_opt("motherboard", p.motherboard);
  if (!p.network.empty()) w.member("network", p.network);
  w.member_opt("cudaVersion", p.cudaVersion).end_object();
}

DeviceProfileStore load_device_profile(std::filesystem::path path) {
  auto loaded = stores::load_document(path, read_device_profile);
  // path is moved only now, after load_document has used it. The store keeps it so that later
  // writes go to the same place.
  return DeviceProfileStore{std::move(loaded.value), std::move(path)};
}

std::expected<void, stores::StoreError> write_device_profile(DeviceProfileStore& store, DeviceProfile profile) {
  // Assigned before the write, so the dereference below has a value. The argument has been moved
  // from by then, which is why the document is written from the store.
  store.profile = std::move(profile);
  return stores::write_document(store.path, *store.profile);
}

}  // namespace novra::device
