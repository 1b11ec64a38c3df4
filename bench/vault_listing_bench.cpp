// Listing a vault of a made-up catalog, the kept view beside the plain road
// (every device's document read and merged, every entry made an item,
// filtered and sorted, vault_list_assets_anew), in one run:
//   start-up: the program's first listing after a start (store opened, the
//     index read from disk, a page of 50), each round in a fresh process,
//     with the memory it holds afterwards; the plain road reads the index
//     with the strict JSON reader into a list of IndexEntry, as the program
//     did before it kept compact records;
//   warm: a page of 50 by name, and by size descending with a kind filter;
//   after another device's document changed: the next page of 50.
// Rounds take turns, ours first; best and median of each.
//
//   bench-vault-listing [--rounds N] [assets...]   default: 5 rounds of 1000 10000 100000 1000000
// The catalog is written below $NOVRA_BENCH_DIR (default: the system
// temporary folder) with the program's own writers, 1% of its assets edited
// on each of three other devices, and removed at the end (kept, with the
// command of one start, when NOVRA_BENCH_KEEP is set).
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-stores/vault_roots.hpp"
#include "novra-vault/asset_query.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"

namespace {
namespace fs = std::filesystem;
using namespace novra;
using Clock = std::chrono::steady_clock;

constexpr const char* kRootId = "bench-library";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

std::uint64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string hex_id(std::size_t i) {
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
  std::string out;
  for (int k = 0; k < 4; ++k) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    out += fmt::format("{:016x}", x);
  }
  return out;
}

// A scanned picture's entry as the scan writes it: about 550 bytes in the file.
stores::IndexEntry make_entry(std::size_t i) {
  stores::IndexEntry e;
  std::string hex = hex_id(i);
  e.id = "blake3:" + hex;
  static const char* kRoles[] = {"basecolor", "normal", "roughness", "metallic"};
  e.relPath = fmt::format("Project {:02}/Set {:03}/Asset_{:07}_{}.png", i % 40, (i / 40) % 250, i, kRoles[i % 4]);
  e.sizeBytes = 10'000 + (i * 7919) % 5'000'000;
  e.mtimeMs = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000;
  e.kind = core::AssetKind::texture;
  e.ext = "png";
  e.thumbState = core::ThumbState::ready;
  e.width = 512u << (i % 4);
  e.height = 512u << (i % 3);
  e.channels = 4;
  e.bitDepth = 8;
  e.hdr = false;
  e.channelRole = kRoles[i % 4];
  e.materialKey = fmt::format("project {:02}/set {:03}/asset_{:07}", i % 40, (i / 40) % 250, i);
  e.thumbRel = hex.substr(0, 2) + "/" + hex + ".png";
  e.hashedAtMs = 1'700'000'000'000;
  e.indexedAtMs = 1'700'000'000'000;
  e.inode = 1'000'000 + i;
  return e;
}

// The index file of `n` entries, written as write_index_entries writes it,
// made in pieces so that no list of the whole is held.
void write_index(const fs::path& file, std::size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  constexpr std::size_t kPiece = 10'000;
  if (n == 0) out << "[]";
  for (std::size_t at = 0; at < n; at += kPiece) {
    std::vector<stores::IndexEntry> piece;
    for (std::size_t i = at; i < std::min(n, at + kPiece); ++i) piece.push_back(make_entry(i));
    std::string text = *core::json::to_text(piece);
    // "[" + "\n  {...},\n  {...}" + "\n]": the middle joins across pieces with ",".
    std::string_view middle = std::string_view(text).substr(1, text.size() - 3);
    out << (at == 0 ? "[" : ",") << middle;
  }
  if (n > 0) out << "\n]";
}

stores::StateDoc device_doc(std::size_t device, std::size_t n, std::int64_t hlc) {
  stores::StateDoc doc;
  doc.deviceId = fmt::format("bench-device-{}", device);
  doc.user = fmt::format("artist {}", device);
  doc.hlc = hlc;
  for (std::size_t i = device; i < n; i += 100) {
    auto& a = doc.assets["blake3:" + hex_id(i)];
    a.tags[fmt::format("tag{}", i % 13)] = {true, hlc};
    a.fields.rating = core::Lww<std::uint8_t>{static_cast<std::uint8_t>(i % 6), hlc};
    if (i % 700 == device) a.deleted = {true, hlc};
  }
  return doc;
}

struct Paths {
  fs::path data, library;
};

void make_catalog(const Paths& p, std::size_t n) {
  ::setenv("NOVRA_DATA_DIR", p.data.c_str(), 1);
  fs::path store = stores::artistvault_dir();
  fs::create_directories(store);
  std::vector<stores::VaultRoot> roots{{kRootId, p.library.string(), "library", 0, std::nullopt}};
  if (!stores::write_document(store / "roots.json", roots)) std::abort();
  write_index(store / "index" / (std::string(kRootId) + ".json"), n);
  fs::create_directories(p.library / ".artistvault" / "state");
  for (std::size_t d = 1; d <= 3; ++d)
    if (!stores::write_state_doc(device_doc(d, n, 100), p.library / ".artistvault" / "state" / fmt::format("bench-device-{}.json", d)))
      std::abort();
  // At 1,000 entries the pieces must join into the writer's own text.
  if (n == 1000) {
    std::vector<stores::IndexEntry> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(make_entry(i));
    std::ifstream in(store / "index" / (std::string(kRootId) + ".json"), std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    if (got.str() != *core::json::to_text(all)) {
      std::fprintf(stderr, "generated index differs from the writer's\n");
      std::abort();
    }
  }
}

core::VaultAssetQuery query_of(const char* text) {
  auto q = vault::read_asset_query(core::json::ValueRef(nlohmann::json::parse(text)));
  if (!q) std::abort();
  return *q;
}

const char* kByName = R"({"limit": 50})";
const char* kBySize = R"({"sort": "size", "sortDir": "desc", "kinds": ["texture"], "offset": 100, "limit": 50})";

struct Service {
  platform::Runtime runtime;
  vault::VaultService service;
  Service()
      : service(vault::VaultDeps{.scopes = std::make_shared<vault::VaultScopes>(std::make_shared<vault::CatalogSlot>(
                                     stores::open_catalog_store(stores::artistvault_dir(), "bench-machine", "bench"))),
                                 .runtime = runtime}) {}
  ~Service() { runtime.shutdown(); }
};

// One start in this process: prints "start <s> <held bytes>", and for ours
// the warm rounds too.
int child(bool ours, std::size_t n, int rounds, const Paths& p) {
  ::setenv("NOVRA_DATA_DIR", p.data.c_str(), 1);
  const std::uint64_t before = resident_bytes();
  const auto start = Clock::now();
  Service s;
  std::vector<stores::IndexEntry> kept;  // the plain road's cache
  std::size_t items = 0;
  if (ours) {
    items = vault::vault_list_assets(s.service, "main", query_of(kByName)).items.size();
  } else {
    auto raw = stores::read_document_bytes(stores::artistvault_dir() / "index" / (std::string(kRootId) + ".json"));
    auto read = core::json::read_text(std::move(raw.bytes), [](core::json::ValueRef v) {
      return core::json::read_list(v, stores::read_index_entry);
    });
    if (!read) std::abort();
    kept = std::move(*read);
    auto catalog = s.service.store("main");
    {
      std::lock_guard lock(catalog->mutex);
      catalog->value.index_cache.insert_or_assign(kRootId, stores::IndexTable(kept));
    }
    items = vault::vault_list_assets_anew(s.service, "main", query_of(kByName)).items.size();
  }
  const double first = seconds_since(start);
  const std::uint64_t held = resident_bytes() - before;
  if (items != std::min<std::size_t>(50, n)) std::abort();
  std::printf("start %.6f %llu\n", first, static_cast<unsigned long long>(held));
  if (!ours) return 0;

  // Warm pages, taking turns with the plain road.
  const core::VaultAssetQuery queries[] = {query_of(kByName), query_of(kBySize)};
  for (int r = 0; r < rounds; ++r) {
    for (int q = 0; q < 2; ++q) {
      auto t = Clock::now();
      auto a = vault::vault_list_assets(s.service, "main", queries[q]);
      double ours_s = seconds_since(t);
      t = Clock::now();
      auto b = vault::vault_list_assets_anew(s.service, "main", queries[q]);
      double plain_s = seconds_since(t);
      if (*core::json::to_text(a) != *core::json::to_text(b)) {
        std::fprintf(stderr, "the view and the plain road differ\n");
        std::abort();
      }
      std::printf("warm%d %.6f %.6f\n", q, ours_s, plain_s);
    }
  }
  // Another device's document changes before each round's page.
  for (int r = 0; r < rounds; ++r) {
    auto doc = device_doc(1, n, 200 + r);
    doc.assets["blake3:" + hex_id(r)].tags["fresh"] = {true, 200 + r};
    if (!stores::write_state_doc(doc, p.library / ".artistvault" / "state" / "bench-device-1.json")) std::abort();
    auto t = Clock::now();
    auto a = vault::vault_list_assets(s.service, "main", queries[0]);
    double ours_s = seconds_since(t);
    t = Clock::now();
    auto b = vault::vault_list_assets_anew(s.service, "main", queries[0]);
    double plain_s = seconds_since(t);
    if (*core::json::to_text(a) != *core::json::to_text(b)) std::abort();
    std::printf("changed %.6f %.6f\n", ours_s, plain_s);
  }
  return 0;
}

struct Series {
  std::vector<double> v;
  double best() const { return *std::min_element(v.begin(), v.end()); }
  double median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

std::string run_child(bool ours, std::size_t n, int rounds, const Paths& p) {
  std::string cmd = fmt::format("'/proc/{}/exe' --child {} {} {} '{}' '{}'", ::getpid(), ours ? "ours" : "plain", n,
                                rounds, p.data.string(), p.library.string());
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) std::abort();
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  if (::pclose(f) != 0) {
    std::fprintf(stderr, "child failed: %s\n", cmd.c_str());
    std::abort();
  }
  return out;
}

void run(const fs::path& scratch, std::size_t n, int rounds) {
  Paths p{scratch / fmt::format("data-{}", n), scratch / fmt::format("library-{}", n)};
  auto made = Clock::now();
  make_catalog(p, n);
  std::uintmax_t index_bytes = fs::file_size(p.data / "artistvault" / "index" / (std::string(kRootId) + ".json"));
  std::printf("%zu assets: index %.1f MB, made in %.1f s\n", n, index_bytes / 1e6, seconds_since(made));
  const double load_before = load_average();
  Series start_ours, start_plain, held_ours, held_plain, warm_ours[2], warm_plain[2], changed_ours, changed_plain;
  for (int r = 0; r < rounds; ++r) {
    for (bool ours : {true, false}) {
      std::istringstream lines(run_child(ours, n, r == 0 && ours ? rounds : 0, p));
      std::string what;
      while (lines >> what) {
        double a = 0, b = 0;
        lines >> a >> b;
        if (what == "start") (ours ? start_ours : start_plain).v.push_back(a), (ours ? held_ours : held_plain).v.push_back(b);
        if (what == "warm0") warm_ours[0].v.push_back(a), warm_plain[0].v.push_back(b);
        if (what == "warm1") warm_ours[1].v.push_back(a), warm_plain[1].v.push_back(b);
        if (what == "changed") changed_ours.v.push_back(a), changed_plain.v.push_back(b);
      }
    }
  }
  const double load_after = load_average();
  auto ms = [](double s) { return s * 1000; };
  std::printf("  first listing after a start: ours %.1f ms best, %.1f median; plain %.1f best, %.1f median (%.3f)\n",
              ms(start_ours.best()), ms(start_ours.median()), ms(start_plain.best()), ms(start_plain.median()),
              start_ours.median() / start_plain.median());
  std::printf("  memory held after it: ours %.1f MB (%.0f bytes per asset); plain %.1f MB (%.0f per asset)\n",
              held_ours.median() / 1e6, held_ours.median() / std::max<std::size_t>(n, 1), held_plain.median() / 1e6,
              held_plain.median() / std::max<std::size_t>(n, 1));
  const char* names[] = {"page of 50 by name", "page of 50 by size, descending, kind filter, offset 100"};
  for (int q = 0; q < 2; ++q)
    std::printf("  warm %s: ours %.3f ms best, %.3f median; plain %.1f best, %.1f median (%.4f)\n", names[q],
                ms(warm_ours[q].best()), ms(warm_ours[q].median()), ms(warm_plain[q].best()), ms(warm_plain[q].median()),
                warm_ours[q].median() / warm_plain[q].median());
  std::printf("  after another device's document changed: ours %.2f ms best, %.2f median; plain %.1f best, %.1f median (%.4f)\n",
              ms(changed_ours.best()), ms(changed_ours.median()), ms(changed_plain.best()), ms(changed_plain.median()),
              changed_ours.median() / changed_plain.median());
  std::printf("  load %.1f to %.1f\n", load_before, load_after);
  std::fflush(stdout);
  if (std::getenv("NOVRA_BENCH_KEEP")) {
    // For a profiler: one start of ours, as the rounds ran it.
    std::printf("  kept: '/proc/self/exe' --child ours %zu 0 '%s' '%s'\n", n, p.data.c_str(), p.library.c_str());
    return;
  }
  fs::remove_all(p.data);
  fs::remove_all(p.library);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == "--child") {
    Paths p{argv[5], argv[6]};
    return child(std::string_view(argv[2]) == "ours", std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), p);
  }
  int rounds = 5;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000, 1'000'000};
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  fs::path scratch = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                     fmt::format("novra-listing-bench-{}", ::getpid());
  fs::create_directories(scratch);
  for (std::size_t n : sizes) run(scratch, n, rounds);
  if (!std::getenv("NOVRA_BENCH_KEEP")) fs::remove_all(scratch);
  return 0;
}
