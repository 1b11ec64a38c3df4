#pragma once
// "modules.json": which app modules and chips are switched on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

struct ActiveModule {
  std::string id;
  std::optional<nlohmann::json> config;  // kept without interpretation

  bool operator==(const ActiveModule&) const = default;
};

struct ModulesFile {
  std::vector<ActiveModule> modules;
  std::string source;
  std::optional<std::uint64_t> catalogRevision;
  std::int64_t updatedAt = 0;

  bool operator==(const ModulesFile&) const = default;
};

struct ModulesState {
  std::vector<std::string> active;
  std::string source;
  std::optional<std::uint64_t> catalogRevision;
  std::int64_t updatedAt = 0;

  bool operator==(const ModulesState&) const = default;
};

enum class ActiveModuleField { id, config, skip };
ActiveModuleField active_module_field(std::string_view name);

[[nodiscard]] core::json::Result<ActiveModule> read_active_module(core::json::ValueRef v);
[[nodiscard]] core::json::Result<ModulesFile> read_modules_file(core::json::ValueRef v);
void write_json(core::json::Writer& w, const ActiveModule& m);
void write_json(core::json::Writer& w, const ModulesFile& f);

[[nodiscard]] std::expected<void, StoreError> write_modules_file(const ModulesFile& file, const std::filesystem::path& path);

struct LoadedModules {
  ModulesFile file;
  std::filesystem::path path;
};
// Missing or corrupt: the default set, written at once. Unreadable: the
// default set for this run only; the file is left as it is.
LoadedModules load_modules_file(const std::filesystem::path& path);
ModulesFile default_modules_file(const std::filesystem::path& modules_path);

ModulesState modules_file_to_active_set(const ModulesFile& file);
bool module_is_active(const std::vector<ActiveModule>& modules, std::string_view id);

}  // namespace novra::stores
