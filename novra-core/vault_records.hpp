#pragma once
// The records of a device's vault state document: last-writer-wins cells, the
// values they carry and the document itself. Plain values, copied whole; the
// JSON form is read and written in novra-stores (state_doc, vault_cells).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace novra::core {

// A value stamped with the writing device's clock reading.
template <typename T>
struct Lww {
  T v{};
  std::int64_t hlc = 0;
  bool operator==(const Lww&) const = default;
};

struct TagCell {
  bool on = false;
  std::int64_t hlc = 0;
  bool operator==(const TagCell&) const = default;
};

struct ThumbCell {
  std::string v;
  std::int64_t hlc = 0;
  std::string source;
  bool operator==(const ThumbCell&) const = default;
};

struct VaultBakedStats {
  std::uint64_t verts = 0;
  std::uint64_t tris = 0;
  std::array<float, 3> bbox{};
  bool operator==(const VaultBakedStats&) const = default;
};

struct StatsCell {
  VaultBakedStats v;
  std::int64_t hlc = 0;
  bool operator==(const StatsCell&) const = default;
};

struct AliasCell {
  std::string v;  // the asset key the alias stands for
  std::int64_t hlc = 0;
  bool operator==(const AliasCell&) const = default;
};

// What each colour channel of a packed texture carries.
struct VaultChannelMap {
  std::optional<std::string> r, g, b, a;
  bool operator==(const VaultChannelMap&) const = default;
};

struct VaultMaterial {
  std::string id;
  std::string key;
  std::string name;
  std::map<std::string, std::string> maps;
  std::map<std::string, VaultChannelMap> packing;
  std::string source;
  std::optional<std::string> normalConvention;
  bool operator==(const VaultMaterial&) const = default;
};

struct MaterialCell {
  VaultMaterial v;
  std::int64_t hlc = 0;
  bool operator==(const MaterialCell&) const = default;
};

// The settings of one material slot of a model.
struct SlotConfig {
  std::string set;
  bool transparent = false;
  bool emissive = false;
  std::optional<float> emissiveStrength;
  std::optional<float> roughness;
  std::optional<float> normalScale;
  std::optional<float> opacity;
  std::optional<bool> flipNormalY;
  std::optional<std::map<std::string, std::string>> maps;
  std::optional<std::string> maskSource;
  std::optional<bool> alphaClip;
  std::optional<float> alphaCutoff;
  std::optional<float> metalness;
  std::optional<float> aoIntensity;
  std::optional<float> uvTiling;
  std::optional<std::string> tint;
  bool operator==(const SlotConfig&) const = default;
};

using SlotMap = std::map<std::string, SlotConfig>;

// The member "fields" of an asset entry.
struct AssetFields {
  std::optional<Lww<std::uint8_t>> rating;
  std::optional<Lww<bool>> favorite;
  std::optional<Lww<std::string>> description;
  std::optional<Lww<SlotMap>> slots;
  bool operator==(const AssetFields&) const = default;
};

// One device's cells for one asset. A new entry has every optional cell
// absent, no tags and `deleted` false at clock 0.
struct AssetState {
  AssetFields fields;
  std::map<std::string, TagCell> tags;
  std::optional<ThumbCell> thumb;
  std::optional<StatsCell> stats;
  Lww<bool> deleted{false, 0};
  bool operator==(const AssetState&) const = default;
};

struct ActivityEntry {
  std::string op;
  std::string e;  // the subject: an asset key or a material id
  std::optional<std::string> d;
  std::int64_t hlc = 0;
  std::int64_t ts = 0;  // Unix milliseconds
  bool operator==(const ActivityEntry&) const = default;
};

// The format number this program writes; a document with a larger one is
// read but never rewritten.
inline constexpr std::uint32_t kStateDocFormat = 1;

// One device's state document in the library's state folder.
struct StateDoc {
  std::uint32_t v = kStateDocFormat;
  std::string deviceId;
  std::string user;
  std::int64_t hlc = 0;
  std::map<std::string, AssetState> assets;
  std::map<std::string, AliasCell> aliases;
  std::map<std::string, MaterialCell> materials;
  std::map<std::string, nlohmann::json> drawovers;
  std::vector<ActivityEntry> activity;  // oldest first
  std::map<std::string, nlohmann::json> extra;  // unknown top-level members, kept
  bool operator==(const StateDoc&) const = default;
};

}  // namespace novra::core
