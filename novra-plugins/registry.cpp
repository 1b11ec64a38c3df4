#include "novra-plugins/registry.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/version.hpp"
#include "novra-stores/paths.hpp"

namespace novra::plugins {
namespace {

// Folders only; a link to a folder does not count.
std::vector<std::filesystem::path> plain_subfolders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() != std::filesystem::file_type::directory || sec) continue;
    out.push_back(it->path());
  }
  return out;
}

std::string name_text(const std::filesystem::path& p) { return core::utf8_lossy(p.filename().native()); }

bool folder_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> pointer_candidate(const std::filesystem::path& chip) {
  std::ifstream in(chip / "current", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  std::string text(core::unicode_trim(s.str()));
  if (text.empty()) return std::nullopt;
  auto version = core::json::read_text(text, [](core::json::ValueRef v) -> core::json::Result<std::string> {
    static constexpr std::string_view kFields[] = {"version"};
    if (!v.is_object()) return std::unexpected(core::json::invalid_type(v, "a map"));
    auto r = TRY(core::json::Record::open(v, "Pointer", kFields));
    return r.required<std::string>("version");
  });
  return version ? *version : text;
}

// A version named by the pointer must be a folder right inside the chip folder.
bool plain_segment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

RegistryRoots default_registry_roots() {
  return RegistryRoots{stores::plugins_dir(), stores::plugins_sideload_dir(), stores::plugins_dev_dir()};
}

bool plugin_dev_mode() {
  const char* v = std::getenv("NOVRA_PLUGIN_DEV");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

void read_installed_plugin(const std::filesystem::path& root, bool sideload,
                           std::map<std::string, InstalledPlugin>& list) {
  for (const auto& chip : plain_subfolders(root)) {
    std::string id = name_text(chip);
    if (id.empty() || id.front() == '.') continue;
    std::optional<std::filesystem::path> version_dir;
    if (auto candidate = pointer_candidate(chip); candidate && plain_segment(*candidate) && folder_exists(chip / *candidate))
      version_dir = chip / *candidate;
    if (!version_dir) {
      std::optional<Version> best;
      for (const auto& sub : plain_subfolders(chip)) {
        std::string name = sub.filename().string();
        // An unfinished installation is never a version.
        if (ends_with(name, ".staging")) continue;
        auto v = parse_version(name);
        if (v && (!best || *v > *best)) {
          best = v;
          version_dir = sub;
        }
      }
    }
    if (!version_dir) continue;
    ManifestLoad load = load_plugin_manifest(*version_dir, id);
    InstalledPlugin entry{id,           name_text(*version_dir), *version_dir, load.status, std::move(load.reason),
                          std::move(load.manifest), std::move(load.manifestJson), false, sideload};
    list.insert_or_assign(id, std::move(entry));
  }
}

InstalledList plugins_scan_dirs(const RegistryRoots& roots) {
  const bool dev = plugin_dev_mode();
  std::map<std::string, InstalledPlugin> map;
  read_installed_plugin(roots.installed, false, map);
  read_installed_plugin(roots.sideload, true, map);
  if (dev) {
    for (const auto& folder : plain_subfolders(roots.dev)) {
      std::string id = name_text(folder);
      if (id.empty() || id.front() == '.') continue;
      struct stat st;
      if (::stat((folder / "manifest.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      ManifestLoad load = load_plugin_manifest(folder, id);
      std::string version = load.manifest ? load.manifest->version : "dev";
      map.insert_or_assign(id, InstalledPlugin{id, std::move(version), folder, load.status, std::move(load.reason),
                                               std::move(load.manifest), std::move(load.manifestJson), true, false});
    }
  }
  InstalledList out;
  out.reserve(map.size());
  for (auto& [id, entry] : map) out.push_back(std::move(entry));
  return out;
}

InstalledList plugins_scan_dirs() { return plugins_scan_dirs(default_registry_roots()); }

std::optional<InstalledPlugin> plugins_find_installed(const InstalledList& list, std::string_view id) {
  for (const InstalledPlugin& p : list)
    if (p.id == id && p.status == PluginStatus::ok) return p;
  return std::nullopt;
}

std::vector<McpActionDecl> plugin_mcp_exports(const InstalledList& list, std::string_view id) {
  auto entry = plugins_find_installed(list, id);
  if (!entry || !entry->manifest || !entry->manifest->capabilities) return {};
  return entry->manifest->capabilities->mcpExport;
}

std::string plugin_ui_url(std::string_view id, std::string_view version_segment, std::string_view ui) {
  std::string url(kPluginOrigin);
  url += '/';
  url += id;
  url += '/';
  url += version_segment;
  url += '/';
  url += ui;
  return url;
}

void write_json(core::json::Writer& w, const PluginInfo& info) {
  const InstalledPlugin& p = *info.entry;
  w.begin_object().member("id", p.id).member("version", p.version).member("status", plugin_status_text(p.status));
  if (p.status != PluginStatus::ok) w.member("reason", p.reason);
  if (p.status == PluginStatus::ok && p.manifest) {
    std::string segment = p.dev ? "__dev__" : p.sideload ? "__side__/" + p.version : p.version;
    w.member("uiUrl", plugin_ui_url(p.id, segment, p.manifest->entry.ui));
    w.key("manifest").free_value(p.manifestJson.value_or(nlohmann::json::object()));
  }
  w.member("sideload", p.sideload).end_object();
}

std::string plugins_describe_all(const InstalledList& list) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_array();
  for (const InstalledPlugin& p : list) w.value(PluginInfo{&p});
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

}  // namespace novra::plugins
