#pragma once
// The argument records of the Substance commands: the package a command
// names (SbsTarget) and a cook request (SbsCookRequest), read strictly
// (duplicate keys, types and integer ranges checked), and the JSON forms of
// the answers.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-assets/sbsar/description.hpp"
#include "novra-core/json_read.hpp"

namespace novra::core::json {
class Writer;
}

namespace novra::substance {

struct SbsAssetTarget {
  std::string assetId;
};
struct SbsServerTarget {
  std::string coll;
  std::string fileId;
  std::optional<std::int64_t> version;
};
using SbsTarget = std::variant<SbsAssetTarget, SbsServerTarget>;

struct SbsCookRequest {
  SbsTarget target;
  std::optional<std::string> graph;
  std::optional<std::string> preset;
  std::optional<nlohmann::json> values;  // an object
  std::optional<std::int64_t> seed;
  std::optional<std::uint32_t> sizeLog2;
  std::optional<std::vector<std::string>> outputs;
  std::optional<std::string> requestId;
  std::optional<std::uint64_t> timeoutMs;
};

[[nodiscard]] core::json::Result<SbsTarget> read_sbs_target(core::json::ValueRef v);
[[nodiscard]] core::json::Result<SbsCookRequest> read_sbs_cook_request(core::json::ValueRef v);

// 120000 ms when absent, else clamped to 1000..600000 ms.
std::chrono::milliseconds sbs_effective_timeout(std::optional<std::uint64_t> timeout_ms);

struct SbsCookedMap {
  std::string usage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> pngB64;
  std::optional<std::string> path;
};

struct SbsCookResult {
  std::optional<std::string> requestId;
  std::uint32_t sizeLog2 = 0;
  std::vector<SbsCookedMap> maps;
  bool cached = false;
  std::uint64_t ms = 0;
};

void write_json(core::json::Writer& w, const SbsCookedMap& m);
void write_json(core::json::Writer& w, const SbsCookResult& r);
void write_json(core::json::Writer& w, const assets::sbsar::SbsDescription& d);

}  // namespace novra::substance
