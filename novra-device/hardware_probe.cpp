/*
 * Collects facts about a Linux machine from proc, sys and helper programs and turns them into a
 * DeviceProfile. A JSON document joins the two halves: the gather functions fill it using the
 * property names of Windows CIM classes, and profile_from_cim reads it without touching the
 * system. A source that can't be read becomes null or a missing list entry, so a probe yields a
 * profile with gaps instead of an error. nvidia-smi comes last, because its output is merged into
 * the GPUs already found and is wanted only if one of them is a real NVIDIA card.
 */
#include "novra-device/hardware_probe.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "platform/find_program.hpp"
#include "platform/run_process.hpp"

namespace novra::device {
namespace {

// Returns a pointer into object, valid only while that lives unchanged. A missing key and a value
// that isn't an object both give nullptr, but a key holding JSON null gives a pointer to that
// null.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Treats JSON null like a missing key, because the gather functions write null for a source they
// couldn't read. The type isn't checked here; member does that when the result is searched.
const nlohmann::json* present_object(const nlohmann::json& doc, const char* name) {
  const nlohmann::json* v = member(doc, name);
  return v == nullptr || v->is_null() ? nullptr : v;
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// Changes only a to z, so the result doesn't depend on the locale and the bytes of UTF-8 text stay
// intact.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The whole trimmed text must be one number: " 8192 " gives 8192, while "8192 MiB", blank text and
// a value outside 64 bits give nothing.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  text = core::unicode_trim(text);
  // from_chars doesn't accept a leading plus sign, so it is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // v has no initial value and must not be read unless the conversion succeeded and used up all
  // the text.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (text.front() == '-' && text.size() == 1) return std::nullopt;
  return v;
}

// Without a capacity the module is dropped, since MemoryModule requires one. Speed and
// manufacturer may be missing.
std::optional<MemoryModule> memory_module_from_cim(const nlohmann::json& e) {
  auto capacity = cim_int(member(e, "Capacity"));
  if (!capacity) return std::nullopt;
  return MemoryModule{*capacity, cim_int(member(e, "Speed")), cim_text(member(e, "Manufacturer"))};
}

// An entry without a name is dropped. The vendor and isReal come from the device id alone, so an
// entry without an id is kept as vendor other and not real.
std::optional<GpuInfo> gpu_from_cim(const nlohmann::json& e) {
  auto name = cim_text(member(e, "Name"));
  if (!name) return std::nullopt;
  // Upper-cased so that the VEN_ comparisons match ids written in either case.
  std::string id = ascii_upper(cim_text(member(e, "PNPDeviceID")).value_or(""));
  GpuInfo g;
  g.name = *name;
  if (contains(id, "VEN_10DE")) g.vendor = GpuVendor::nvidia;
  else if (contains(id, "VEN_1002") || contains(id, "VEN_1022")) g.vendor = GpuVendor::amd;
  else if (contains(id, "VEN_8086")) g.vendor = GpuVendor::intel;
  else g.vendor = GpuVendor::other;
  g.driverVersion = cim_text(member(e, "DriverVersion"));
  // A view into id, so id must stay unchanged until the prefix has been checked.
  std::string_view trimmed = id;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  // An id under another bus, such as ROOT\DISPLAY, gives false, which keeps software adapters out
  // of the NVIDIA steps.
  g.isReal = trimmed.rfind("PCI\\", 0) == 0;
  return g;
}

std::optional<NetAdapter> net_adapter_from_cim(const nlohmann::json& e) {
  auto name = cim_text(member(e, "Name"));
  if (!name) return std::nullopt;
  NetAdapter n;
  n.name = *name;
  std::string lower = core::ascii_lower(*name);
  auto type = cim_text(member(e, "AdapterType"));
  // Wireless words in the name are tested before the type, because a wireless adapter can also
  // carry an Ethernet type: "Wi-Fi" with "Ethernet 802.3" comes out as wifi. The name is tried
  // again for Ethernet words when the type doesn't settle it.
  if (contains(lower, "wi-fi") || contains(lower, "wifi") || contains(lower, "wireless") || contains(lower, "802.11"))
    n.kind = NetKind::wifi;
  else if (type && contains(core::ascii_lower(*type), "ethernet"))
    n.kind = NetKind::ethernet;
  else if (contains(lower, "ethernet") || contains(lower, "gbe") || contains(lower, "gigabit"))
    n.kind = NetKind::ethernet;
  else
    n.kind = NetKind::other;
  n.mac = cim_text(member(e, "MACAddress"));
  return n;
}

// Reads through the stream until it ends instead of asking for a size first, because files under
// proc report a size of zero.
std::optional<std::string> read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// sysfs values end in a line feed, which is trimmed off. A blank file counts as missing.
std::optional<std::string> read_trimmed(const std::filesystem::path& p) {
  auto text = read_text_file(p);
  if (!text) return std::nullopt;
  std::string_view t = core::unicode_trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Runs a helper program when it is installed; nothing when it is missing,
// fails to start or outlives the time-out.
std::optional<std::string> run_helper(const ProbeOptions& options, std::vector<std::string> argv) {
  // A search path in the options replaces the default lookup, so the caller can decide which
  // programs are found.
  auto program = options.search_path ? platform::find_program(argv[0], *options.search_path)
                                     : platform::find_program(argv[0]);
  if (!program) return std::nullopt;
  // The found path replaces the bare name, so the program that runs is the one the lookup chose.
  argv[0] = program->string();
  platform::ProcessSpec desc;
  desc.argv = std::move(argv);
  desc.timeout = options.child_timeout;
  // Bounds the output at 1 MiB for standard output and, below, 64 KiB for standard error.
  desc.stdout_limit = 1 << 20;
  desc.stderr_limit = 1 << 16;
  auto result = platform::run_process(desc);
  // The exit status isn't looked at, so callers get whatever was printed and have to cope with
  // text that doesn't parse.
  if (!result || result->timed_out) return std::nullopt;
  return std::move(result->stdout_bytes);
}

// Reads cpuinfo, which has a block of "key : value" lines for each logical processor. The result
// is null only when the file can't be read; a single missing fact becomes null inside the object.
nlohmann::json gather_cpu(const ProbeOptions& options) {
  auto text = read_text_file(options.proc_root / "cpuinfo");
  if (!text) return nullptr;
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::string> name;
  std::int64_t logical = 0;
  // Core ids start again on each socket, so the pair is what identifies a core. Two sockets with
  // cores 0 to 3 give 8 entries, and two threads on one core share an entry.
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  // Remembers the socket for the core id line that follows, so it relies on the physical id coming
  // first within a block.
  std::string physical_id;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key(core::unicode_trim(std::string_view(line).substr(0, colon)));
    std::string value(core::unicode_trim(std::string_view(line).substr(colon + 1)));
    if (key == "processor") ++logical;
    else if (key == "model name" && !name) name = value;
    else if (key == "physical id") physical_id = value;
    else if (key == "core id") cores.emplace(physical_id, value);
  }
  nlohmann::json cpu = nlohmann::json::object();
  cpu["Name"] = name ? nlohmann::json(*name) : nlohmann::json(nullptr);
  // No core id lines means the count is unknown, so null is stored and not zero.
  cpu["NumberOfCores"] = cores.empty() ? nlohmann::json(nullptr) : nlohmann::json(cores.size());
  cpu["NumberOfLogicalProcessors"] = logical ? nlohmann::json(logical) : nlohmann::json(nullptr);
  return cpu;
}

nlohmann::json gather_computer_system(const ProbeOptions& options) {
  nlohmann::json cs = nlohmann::json::object();
  // Zero-filled and passed with one byte less, so the name stays terminated even if it is cut
  // short.
  char host[256] = {};
  cs["Name"] = ::gethostname(host, sizeof host - 1) == 0 ? nlohmann::json(std::string(host)) : nlohmann::json(nullptr);
  cs["TotalPhysicalMemory"] = nullptr;
  if (auto text = read_text_file(options.proc_root / "meminfo")) {
    std::istringstream lines(*text);
    std::string key;
    std::int64_t kib;
    // Takes a key and a number from each line; the unit is skipped below. The loop ends at end of
    // file or at a line whose second word isn't a number.
    while (lines >> key >> kib) {
      if (key == "MemTotal:") {
        // The figure is in KiB: 16384000 becomes 16777216000 bytes.
        cs["TotalPhysicalMemory"] = kib * 1024;
        break;
      }
      lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
  }
  return cs;
}

// lspci -mm names "vendor" "device" for a slot.
std::optional<std::string> lspci_name(const ProbeOptions& options, const std::string& slot) {
  auto out = run_helper(options, {"lspci", "-mm", "-s", slot});
  if (!out) return std::nullopt;
  std::vector<std::string> quoted;
  // Collects the quoted strings in order, resuming after each closing quote. A quote without a
  // partner ends the search.
  for (std::size_t i = 0; i < out->size() && quoted.size() < 4;) {
    auto open = out->find('"', i);
    if (open == std::string::npos) break;
    auto close = out->find('"', open + 1);
    if (close == std::string::npos) break;
    quoted.push_back(out->substr(open + 1, close - open - 1));
    i = close + 1;
  }
  if (quoted.size() < 3) return std::nullopt;
  // The first quoted string is the device class, so vendor and device are the second and third:
  // "VGA compatible controller" "Vendor" "Model" gives Vendor Model.
  return quoted[1] + " " + quoted[2];
}

unsigned hex_id(const std::optional<std::string>& text) {
  if (!text) return 0;
  // Base 16 accepts the 0x prefix sysfs uses, so 0x10de gives 4318. Text that isn't hexadecimal
  // gives 0, the same as a missing file.
  return static_cast<unsigned>(std::strtoul(text->c_str(), nullptr, 16));
}

nlohmann::json gather_gpus(const ProbeOptions& options) {
  nlohmann::json list = nlohmann::json::array();
  std::error_code ec;
  std::vector<std::filesystem::path> devices;
  // With the error code form a missing directory gives an empty range and no exception, so the
  // list is simply empty.
  for (const auto& entry : std::filesystem::directory_iterator(options.sys_root / "bus/pci/devices", ec))
    devices.push_back(entry.path());
  // Directory order is unspecified; sorting by path keeps the GPUs in the same order from one
  // probe to the next.
  std::sort(devices.begin(), devices.end());
  for (const auto& dev : devices) {
    auto cls = read_trimmed(dev / "class");
    if (!cls || cls->rfind("0x03", 0) != 0) continue;  // display controllers only
    unsigned vendor = hex_id(read_trimmed(dev / "vendor"));
    unsigned device = hex_id(read_trimmed(dev / "device"));
    unsigned sub_vendor = hex_id(read_trimmed(dev / "subsystem_vendor"));
    unsigned sub_device = hex_id(read_trimmed(dev / "subsystem_device"));
    std::string slot = dev.filename().string();
    nlohmann::json gpu = nlohmann::json::object();
    // Without lspci the name falls back to the numeric ids, such as "PCI device 10de:2204", so
    // each entry has a name and isn't dropped by gpu_from_cim.
    gpu["Name"] = lspci_name(options, slot).value_or(fmt::format("PCI device {:04x}:{:04x}", vendor, device));
    // The link's last component is the driver's name, which is then looked up under module.
    // Reading the link fails when no driver is bound, and the version is then null.
    std::filesystem::path driver = std::filesystem::read_symlink(dev / "driver", ec);
    if (!ec) {
      auto version = read_trimmed(options.sys_root / "module" / driver.filename() / "version");
      gpu["DriverVersion"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
    } else {
      gpu["DriverVersion"] = nullptr;
    }
    gpu["PNPDeviceID"] =
        fmt::format("PCI\\VEN_{:04X}&DEV_{:04X}&SUBSYS_{:04X}{:04X}\\{}", vendor, device, sub_device, sub_vendor, slot);
    list.push_back(std::move(gpu));
  }
  return list;
}

nlohmann::json gather_board(const ProbeOptions& options) {
  auto dmi = options.sys_root / "class/dmi/id";
  auto vendor = read_trimmed(dmi / "board_vendor");
  auto product = read_trimmed(dmi / "board_name");
  // Null only when both are missing; with one known, the other becomes null inside the object.
  if (!vendor && !product) return nullptr;
  return nlohmann::json{{"Manufacturer", vendor ? nlohmann::json(*vendor) : nlohmann::json(nullptr)},
                        {"Product", product ? nlohmann::json(*product) : nlohmann::json(nullptr)}};
}

nlohmann::json gather_bios(const ProbeOptions& options) {
  auto version = read_trimmed(options.sys_root / "class/dmi/id/bios_version");
  if (!version) return nullptr;
  return nlohmann::json{{"SMBIOSBIOSVersion", *version}};
}

// Physical adapters only: those backed by a device, as PhysicalAdapter=true.
nlohmann::json gather_network(const ProbeOptions& options) {
  nlohmann::json list = nlohmann::json::array();
  std::error_code ec;
  std::vector<std::filesystem::path> interfaces;
  for (const auto& entry : std::filesystem::directory_iterator(options.sys_root / "class/net", ec))
    interfaces.push_back(entry.path());
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& dir : interfaces) {
    // Loopback, bridges and other virtual interfaces have no device link and are left out.
    if (!std::filesystem::exists(dir / "device", ec)) continue;
    bool wireless = std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
    std::string name = dir.filename().string();
    nlohmann::json adapter = nlohmann::json::object();
    // The suffix carries the result to net_adapter_from_cim, which goes by words in the name:
    // "wlp2s0" alone would say nothing, while "wlp2s0 (wireless)" is read as wifi. It also stays
    // in the adapter's name in the profile.
    adapter["Name"] = wireless ? name + " (wireless)" : name;
    // A wireless interface can report type 1 as well, so it is excluded here.
    adapter["AdapterType"] = read_trimmed(dir / "type") == std::optional<std::string>("1") && !wireless
                                 ? nlohmann::json("Ethernet 802.3")
                                 : nlohmann::json(nullptr);
    auto mac = read_trimmed(dir / "address");
    adapter["MACAddress"] = mac ? nlohmann::json(*mac) : nlohmann::json(nullptr);
    list.push_back(std::move(adapter));
  }
  return list;
}

}  // namespace

// Blank text becomes nothing, so callers have a single case for a missing value.
std::optional<std::string> cim_text(const nlohmann::json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = core::unicode_trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Accepts a number stored as an integer, a float or a string such as "17179869184". Numbers beyond
// 64 bits are clamped to the nearest limit, while a string out of range gives nothing.
std::optional<std::int64_t> cim_int(const nlohmann::json* v) {
  if (v == nullptr) return std::nullopt;
  // The library's integer test is also true for unsigned values, so those are ruled out here and
  // clamped in the next branch.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v->is_number_float()) {
    // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    double d = std::trunc(v->get<double>());
    if (std::isnan(d)) return std::nullopt;
    // Limits are tested before the cast, because converting a double that doesn't fit is undefined
    // behaviour. As a double this literal is 2 to the power of 63, so the comparison has to
    // include equality.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_string()) return parse_signed(v->get_ref<const std::string&>());
  return std::nullopt;
}

// Lets a property hold either an array or a single value, which becomes a list of one. The
// elements are copies, so they don't depend on the document.
std::vector<nlohmann::json> cim_list(const nlohmann::json& object, const char* name) {
  const nlohmann::json* v = member(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_array()) return std::vector<nlohmann::json>(v->begin(), v->end());
  return {*v};
}

DeviceProfile profile_from_cim(std::int64_t captured_at, std::string os, const nlohmann::json& doc) {
  DeviceProfile p;
  p.capturedAt = captured_at;
  p.os = std::move(os);
  const nlohmann::json* cs = present_object(doc, "cs");
  if (cs != nullptr) {
    // Taken as it is, without the trimming that cim_text does.
    if (const nlohmann::json* name = member(*cs, "Name"); name != nullptr && name->is_string())
      p.hostname = name->get<std::string>();
  }
  if (const nlohmann::json* cpu = present_object(doc, "cpu")) {
    // CpuInfo needs a name, so a missing one becomes an empty string and the core counts are still
    // kept.
    p.cpu = CpuInfo{cim_text(member(*cpu, "Name")).value_or(""), cim_int(member(*cpu, "NumberOfCores")),
                    cim_int(member(*cpu, "NumberOfLogicalProcessors"))};
  }
  // Memory depends on cs being there, even if mem has entries. An unknown total is stored as 0.
  if (cs != nullptr) {
    MemoryInfo m;
    m.totalBytes = cim_int(member(*cs, "TotalPhysicalMemory")).value_or(0);
    for (const auto& e : cim_list(doc, "mem"))
      if (auto mod = memory_module_from_cim(e)) m.modules.push_back(*mod);
    p.memory = std::move(m);
  }
  for (const auto& e : cim_list(doc, "gpu"))
    if (auto g = gpu_from_cim(e)) p.gpus.push_back(std::move(*g));
  const nlohmann::json* board = present_object(doc, "board");
  const nlohmann::json* bios = present_object(doc, "bios");
  // Joins two sources into one struct. It is kept only if some field was found, so a BIOS version
  // alone is enough for a motherboard entry.
  BoardInfo b{board ? cim_text(member(*board, "Manufacturer")) : std::nullopt,
              board ? cim_text(member(*board, "Product")) : std::nullopt,
              bios ? cim_text(member(*bios, "SMBIOSBIOSVersion")) : std::nullopt};
  if (b.manufacturer || b.product || b.biosVersion) p.motherboard = std::move(b);
  for (const auto& e : cim_list(doc, "net"))
    if (auto n = net_adapter_from_cim(e)) p.network.push_back(std::move(*n));
  return p;
}

// Both conditions must hold for the same GPU. This decides whether nvidia-smi is run at all.
bool has_physical_nvidia(const DeviceProfile& profile) {
  for (const GpuInfo& g : profile.gpus)
    if (g.isReal && g.vendor == GpuVendor::nvidia) return true;
  return false;
}

void apply_nvidia_outputs(DeviceProfile& profile, const std::optional<std::string>& memory_csv,
                          const std::optional<std::string>& banner) {
  if (memory_csv && !memory_csv->empty()) {
    // Only the first line is used, without its line ending. "24576" is in MiB, and the shift by 20
    // makes it 25769803776 bytes. It goes to the real NVIDIA GPUs that have no size yet.
    std::string_view first = *memory_csv;
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (auto mib = parse_signed(first)) {
      for (GpuInfo& g : profile.gpus)
        if (g.isReal && g.vendor == GpuVendor::nvidia && !g.vramBytes)
          g.vramBytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(*mib) << 20);
    }
  }
  if (banner) {
    auto at = banner->find("CUDA Version:");
    if (at != std::string::npos) {
      // 13 is the length of "CUDA Version:", so i starts right after the colon. From "CUDA
      // Version: 12.4 |" the digits and dots give 12.4, and with "N/A" nothing is taken and
      // cudaVersion stays as it was.
      std::size_t i = at + 13;
      while (i < banner->size() && (std::isspace(static_cast<unsigned char>((*banner)[i])))) ++i;
      std::size_t start = i;
      while (i < banner->size() && (std::isdigit(static_cast<unsigned char>((*banner)[i])) || (*banner)[i] == '.')) ++i;
      if (i > start) profile.cudaVersion = banner->substr(start, i - start);
    }
  }
}

// The keys and their property names must match what profile_from_cim looks up; a misspelled one
// would read as a missing fact, not as an error.
nlohmann::json gather_linux_hardware(const ProbeOptions& options) {
  nlohmann::json doc = nlohmann::json::object();
  doc["cpu"] = gather_cpu(options);
  doc["cs"] = gather_computer_system(options);
  doc["mem"] = nlohmann::json::array();  // module details need root (dmidecode)
  doc["gpu"] = gather_gpus(options);
  doc["board"] = gather_board(options);
  doc["bios"] = gather_bios(options);
  doc["net"] = gather_network(options);
  return doc;
}

DeviceProfile probe_device_hardware(std::int64_t captured_at, const ProbeOptions& options) {
  DeviceProfile profile = profile_from_cim(captured_at, "linux", gather_linux_hardware(options));
  // Machines without a real NVIDIA card stop here and don't wait for the helper program.
  if (!has_physical_nvidia(profile)) return profile;
  // Two runs, because the query form prints bare numbers without the banner that holds the CUDA
  // version. Each may fail by itself, and the other's value is still applied.
  auto memory = run_helper(options, {"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader,nounits"});
  auto banner = run_helper(options, {"nvidia-smi"});
  apply_nvidia_outputs(profile, memory, banner);
  return profile;
}

std::int64_t unix_now_ms() {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 and not a negative time.
  return ms < 0 ? 0 : ms;
}

}  // namespace novra::device
