/*
 * Stores compiled modules as files and finds them again by content. The wasm bytes and the
 * runtime's build id form a key, the key gives the file name, and the same key is checked again
 * when the entry is decoded. A lookup removes a file it cannot use and refreshes the modification
 * time of one it can; a store writes the entry first and then trims the folder, oldest time first.
 * The object holds only the folder and the cap, so the state shared between calls and processes is
 * the folder itself.
 */
#include "novra-wasm/cache/module_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "novra-core/hex.hpp"
#include "novra-wasm/cache/cache_entry.hpp"
#include "platform/atomic_write.hpp"

namespace novra::wasm::cache {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersion = "novra-wasm module cache 1";
constexpr auto kStaleTempAge = std::chrono::hours(1);

// (func (export "f") (result i32) i32.const 42)
constexpr std::array<uint8_t, 37> kFingerprintModule = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,        // header
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f,              // type: () -> i32
    0x03, 0x02, 0x01, 0x00,                                // function
    0x07, 0x05, 0x01, 0x01, 0x66, 0x00, 0x00,              // export "f"
    0x0a, 0x06, 0x01, 0x04, 0x00, 0x41, 0x2a, 0x0b,        // code
    0x00, 0x00, 0x00};                                     // (padding, not part of the module)

Digest compute_build_id() {
  // The material is the version text, a zero byte, then the serialised sample module, so a change
  // in either part gives new file names and old entries are no longer looked up.
  std::vector<uint8_t> material(kVersion.begin(), kVersion.end());
  material.push_back(0);
  // The sections take 8 + 7 + 4 + 7 + 8 = 34 bytes; the array's last three zeros stay out of the
  // decode.
  auto module = decode_module(std::span(kFingerprintModule).first(34));
  if (module) {
    auto serialised = serialize_module(*module);
    material.insert(material.end(), serialised.begin(), serialised.end());
  }
  return platform::sha256(material);
}

std::optional<std::vector<uint8_t>> read_file(const fs::path& path, uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The size is tested before the buffer is allocated, so an oversized file costs no memory. A
  // file of exactly `limit` bytes is still accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank after fstat, or a read error, ends the loop early; a partial buffer is
  // never handed on.
  if (done != bytes.size()) return std::nullopt;
  return bytes;
}

EntryKey key_for(std::span<const uint8_t> wasm) { return {ModuleCache::build_id(), platform::sha256(wasm)}; }

}  // namespace

ModuleCache::ModuleCache(fs::path folder, uint64_t max_bytes) : folder_(std::move(folder)), max_bytes_(max_bytes) {}

const Digest& ModuleCache::build_id() {
  // Computed on the first call and kept for the life of the process; the language makes this
  // initialisation safe between threads.
  static const Digest id = compute_build_id();
  return id;
}

fs::path ModuleCache::entry_path(std::span<const uint8_t> wasm) const { return path_for(key_for(wasm)); }

fs::path ModuleCache::path_for(const EntryKey& key) const {
  // Both 32-byte digests are joined and hashed again, so a name is always 64 hex characters plus
  // the extension, whatever the module's size.
  std::vector<uint8_t> name(key.build_id.begin(), key.build_id.end());
  name.insert(name.end(), key.module_hash.begin(), key.module_hash.end());
  return folder_ / (core::hex_lower(platform::sha256(name)) + std::string(kEntryExtension));
}

std::optional<Module> ModuleCache::load(std::span<const uint8_t> wasm) const {
  // Hashing a large module costs more than anything but the decompression, so it is done once.
  const EntryKey key = key_for(wasm);
  fs::path path = path_for(key);
  auto file = read_file(path, kMaxSerialisedBytes + kEntryHeaderSize);
  if (!file) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) fs::remove(path, ec);  // present but unreadable or oversized
    return std::nullopt;
  }
  auto serialised = decode_entry(key, *file);
  std::optional<Module> module;
  if (serialised) {
    // An entry can pass its digest checks and still fail here; it is then removed below like a
    // damaged one.
    auto m = deserialize_module(*serialised);
    if (m) module = std::move(*m);
  }
  if (!module) {
    std::error_code ec;
    fs::remove(path, ec);
    return std::nullopt;
  }
  // Eviction goes by modification time, so a hit counts as a use.
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  return module;
}

std::expected<void, Error> ModuleCache::store(std::span<const uint8_t> wasm, const Module& module) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec)
    return std::unexpected(
        Error{ErrorKind::Io, fmt::format("cannot create cache folder '{}': {}", folder_.string(), ec.message())});
  const EntryKey key = key_for(wasm);
  std::vector<uint8_t> entry = encode_entry(key, serialize_module(module));
  if (entry.empty()) return std::unexpected(Error{ErrorKind::Io, "cannot compress the module"});
  // Reports success although nothing is written: the caller's module is usable either way.
  if (entry.size() > max_bytes_) return {};  // would be evicted at once

  fs::path final_path = path_for(key);
  // Readers see no entry or a whole one; two writers of one entry each use their own temporary file.
  auto written = platform::write_file_atomic(
      final_path, std::span(reinterpret_cast<const std::byte*>(entry.data()), entry.size()),
      {.mode = 0644, .unique_temp_name = true});
  if (!written) return std::unexpected(Error{ErrorKind::Io, fmt::format("cannot write cache entry: {}", written.error().text())});
  evict(final_path);
  return {};
}

// Trims the folder to max_bytes_ by deleting the oldest entries. With a cap of 100 and sizes 40
// (oldest), 50 and 30 (`keep`), the total is 120; deleting the first leaves 80 and the loop stops.
void ModuleCache::evict(const fs::path& keep) const {
  struct Entry {
    fs::path path;
    uint64_t size;
    fs::file_time_type time;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code ec;
  const auto stale_before = fs::file_time_type::clock::now() - kStaleTempAge;
  // An iteration error ends the scan, and whatever was collected by then is still trimmed.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->path().filename().string().find(std::string(kEntryExtension) + ".tmp-") != std::string::npos) {
      // Left by a writer that died before its rename; a live writer's file is young.
      if (it->is_regular_file(e2) && it->last_write_time(e2) < stale_before && !e2) fs::remove(it->path(), e2);
      continue;
    }
    if (it->path().extension() != kEntryExtension) continue;
    if (!it->is_regular_file(e2)) continue;
    uint64_t size = it->file_size(e2);
    // Each successful call clears e2, so it has to be tested after every query and not once at the
    // end.
    if (e2) continue;
    auto time = it->last_write_time(e2);
    if (e2) continue;
    entries.push_back({it->path(), size, time});
    total += size;
  }
  if (total <= max_bytes_) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
  for (const auto& e : entries) {
    if (total <= max_bytes_) break;
    if (e.path == keep) continue;  // the entry just written is the newest use
    std::error_code e2;
    // Only a deletion that succeeded lowers the total, so a file that cannot be removed makes the
    // loop go on to the next oldest.
    if (fs::remove(e.path, e2)) total -= e.size;
  }
}

// A damaged entry repairs itself here: load removes it and reports a miss, and the fresh decode is
// stored under the same name. A module that fails to decode is returned as its error and never
// stored.
std::expected<Module, Error> ModuleCache::load_or_compile(std::span<const uint8_t> wasm) const {
  if (auto hit = load(wasm)) return std::move(*hit);
  auto module = decode_module(wasm);
  if (!module) return module;
  (void)store(wasm, *module);
  return module;
}

}  // namespace novra::wasm::cache
