// The path family: text operations on file paths, and the user's folders.
#include <cstdlib>
#include <filesystem>

#include "shell/operations/operation_call.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> path_arg(OperationCall& c) {
  auto p = c.text("path");
  if (!p) c.fail("missing `path`");
  return p;
}

std::optional<std::vector<std::string>> paths_arg(OperationCall& c) {
  const nlohmann::json* p = c.member("paths");
  if (!p || !p->is_array()) {
    c.fail("`paths` must be a list of texts");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *p) {
    if (!item.is_string()) {
      c.fail("`paths` must be a list of texts");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string env_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback.string();
}

// The user's folders by name, after the XDG base directories; the
// application's own under its identifier.
std::optional<fs::path> directory(std::string_view name, const std::string& identifier) {
  const fs::path home = env_or("HOME", "/");
  const fs::path config = env_or("XDG_CONFIG_HOME", home / ".config");
  const fs::path data = env_or("XDG_DATA_HOME", home / ".local/share");
  const fs::path cache = env_or("XDG_CACHE_HOME", home / ".cache");
  if (name == "home") return home;
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "temp") return fs::temp_directory_path();
  if (name == "appConfig") return config / identifier;
  if (name == "appData" || name == "appLocalData") return data / identifier;
  if (name == "appCache") return cache / identifier;
  if (name == "appLog") return data / identifier / "logs";
  return std::nullopt;
}

}  // namespace

void add_path_operations(Operations& ops) {
  ops["plugin:path|basename"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    std::string name = fs::path(*p).filename().string();
    if (name.empty()) name = fs::path(*p).parent_path().filename().string();
    if (auto ext = c.text("ext"); ext && name.ends_with(*ext) && name.size() > ext->size())
      name.resize(name.size() - ext->size());
    c.ok(name);
  };
  ops["plugin:path|dirname"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    fs::path path(*p);
    if (!path.has_filename()) path = path.parent_path();
    c.ok(path.parent_path().string());
  };
  ops["plugin:path|extname"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    const std::string ext = fs::path(*p).extension().string();
    if (ext.empty()) return c.fail("the path has no extension");
    c.ok(ext.substr(1));
  };
  ops["plugin:path|is_absolute"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    c.ok(fs::path(*p).is_absolute());
  };
  ops["plugin:path|join"] = [](OperationCall& c) {
    auto parts = paths_arg(c);
    if (!parts) return;
    fs::path out;
    for (const auto& p : *parts) out /= p;
    c.ok(out.lexically_normal().string());
  };
  ops["plugin:path|normalize"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    c.ok(fs::path(*p).lexically_normal().string());
  };
  ops["plugin:path|resolve"] = [](OperationCall& c) {
    auto parts = paths_arg(c);
    if (!parts) return;
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    for (const auto& p : *parts) out /= p;
    c.ok(out.lexically_normal().string());
  };
  ops["plugin:path|resolve_directory"] = [](OperationCall& c) {
    auto name = c.text("directory");
    if (!name) return c.fail("`directory` must name a folder (home, config, data, cache, temp, appData, ...)");
    auto dir = directory(*name, c.access.app.identifier);
    if (!dir) return c.fail("no folder named " + *name + " on this platform");
    fs::path out = *dir;
    if (auto sub = c.text("path"); sub && !sub->empty()) out /= *sub;
    c.ok(out.lexically_normal().string());
  };
}

}  // namespace novra::shell
