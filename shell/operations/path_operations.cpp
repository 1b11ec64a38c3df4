// The path family: text operations on file paths, and the user's folders.
#include <cstdlib>
#include <filesystem>

#include "platform/known_folders.hpp"

#include "shell/operations/operation_call.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// On failure this has already answered the call, so a handler that gets nothing back must return
// at once and not answer again.
std::optional<std::string> path_arg(OperationCall& c) {
  auto p = c.text("path");
  if (!p) c.fail("missing `path`");
  return p;
}

// Like path_arg, it answers the failure itself. One item that is not text fails the whole call,
// with no partial list. An empty list is accepted: join then answers an empty text and resolve the
// current folder.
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

// The user's folders by name, after the XDG base and user directories; the
// application's own under its identifier.
std::optional<fs::path> directory(std::string_view name, const std::string& identifier) {
  // The home folder is needed first because the three base folders fall back to it. Without one
  // every name fails, even "temp" and "runtime", which do not use it.
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;
  const fs::path config = platform::xdg_config_home().value_or(*home / ".config");
  const fs::path data = platform::xdg_data_home().value_or(*home / ".local/share");
  const fs::path cache = platform::xdg_cache_home().value_or(*home / ".cache");
  if (name == "home") return home;
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "temp") return platform::temp_dir();
  // With home /home/u, no XDG settings and the identifier org.example.app, this gives
  // /home/u/.config/org.example.app, and "appLog" gives /home/u/.local/share/org.example.app/logs.
  if (name == "appConfig") return config / identifier;
  if (name == "appData" || name == "appLocalData") return data / identifier;
  if (name == "appCache") return cache / identifier;
  if (name == "appLog") return data / identifier / "logs";
  if (name == "audio") return platform::xdg_user_dir("MUSIC", "Music");
  if (name == "desktop") return platform::xdg_user_dir("DESKTOP", "Desktop");
  if (name == "document") return platform::xdg_user_dir("DOCUMENTS", "Documents");
  if (name == "download") return platform::xdg_user_dir("DOWNLOAD", "Downloads");
  if (name == "picture") return platform::xdg_user_dir("PICTURES", "Pictures");
  if (name == "public") return platform::xdg_user_dir("PUBLICSHARE", "Public");
  if (name == "template") return platform::xdg_user_dir("TEMPLATES", "Templates");
  if (name == "video") return platform::xdg_user_dir("VIDEOS", "Videos");
  if (name == "executable") return *home / ".local/bin";
  if (name == "font") return data / "fonts";
  if (name == "runtime") {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // Testing the first character turns away an empty value as well as a relative one.
    if (!run || *run != '/') return std::nullopt;
    return fs::path(run);
  }
  if (name == "resource") {
    // The program's resources are compiled into it: its own folder stands
    // for the resource folder.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self.parent_path();
  }
  return std::nullopt;
}

// Pages' script interface names the folders by number, in this order
// from 1.
constexpr std::string_view kDirectoryNumbers[] = {
    "audio",  "cache",   "config",     "data", "localData", "document", "download",     "picture",
    "public", "video",   "resource",   "temp", "appConfig", "appData",  "appLocalData", "appCache",
    "appLog", "desktop", "executable", "font", "home",      "runtime",  "template",
};

// `directory` as a name or as its number.
std::optional<std::string> directory_name(const OperationCall& c) {
  // A text is returned unchecked, so an unknown name is only found out when `directory` has no
  // match for it.
  if (auto name = c.text("directory")) return name;
  // Numbers count from 1: 1 is "audio" and 23 is "template". The lower bound matters because 0 - 1
  // would wrap round in an unsigned type and index far outside the table.
  if (auto number = c.count("directory"); number && *number >= 1 && *number <= std::size(kDirectoryNumbers))
    return std::string(kDirectoryNumbers[*number - 1]);
  return std::nullopt;
}

}  // namespace

// An operation is a plain function pointer, so these lambdas cannot capture anything: all they
// need must come through the call. Apart from resolve and resolve_directory they work on the text
// alone, and the path need not exist.
void add_path_operations(Operations& ops) {
  ops["plugin:path|basename"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    std::string name = fs::path(*p).filename().string();
    // A trailing separator leaves the filename empty: for "/a/b/" the parent is "/a/b", whose
    // filename is "b". For "/" the name stays empty and is answered so.
    if (name.empty()) name = fs::path(*p).parent_path().filename().string();
    // `ext` is compared as a plain ending, dot included: "photo.png" with ".png" gives "photo",
    // but with "png" it gives "photo.". The size test keeps a name that is nothing but the ending,
    // such as ".png", from becoming empty.
    if (auto ext = c.text("ext"); ext && name.ends_with(*ext) && name.size() > ext->size())
      name.resize(name.size() - ext->size());
    c.ok(name);
  };
  ops["plugin:path|dirname"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    fs::path path(*p);
    // The trailing separator goes first, so "/a/b/" becomes "/a/b" and then answers "/a";
    // otherwise the answer would be "/a/b" itself.
    if (!path.has_filename()) path = path.parent_path();
    c.ok(path.parent_path().string());
  };
  ops["plugin:path|extname"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    // Only the last extension counts, so "a.tar.gz" answers "gz". A name whose only dot is the
    // leading one, such as ".profile", has none and fails below.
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
    // An absolute part replaces all that came before it: "a", "/b", "c" joins to "/b/c".
    for (const auto& p : *parts) out /= p;
    c.ok(out.lexically_normal().string());
  };
  ops["plugin:path|normalize"] = [](OperationCall& c) {
    auto p = path_arg(c);
    if (!p) return;
    // Works on the text without following symbolic links: "a/./b/../c" becomes "a/c".
    c.ok(fs::path(*p).lexically_normal().string());
  };
  ops["plugin:path|resolve"] = [](OperationCall& c) {
    auto parts = paths_arg(c);
    if (!parts) return;
    std::error_code ec;
    // Unlike join, this starts from the process's current folder, so relative parts come out under
    // it, while an absolute part still discards it.
    fs::path out = fs::current_path(ec);
    for (const auto& p : *parts) out /= p;
    c.ok(out.lexically_normal().string());
  };
  ops["plugin:path|resolve_directory"] = [](OperationCall& c) {
    auto name = directory_name(c);
    if (!name)
      return c.fail(
          "`directory` must name a folder (home, config, data, cache, temp, appData, ...) or give its number");
    auto dir = directory(*name, c.access.app.identifier);
    if (!dir) return c.fail("no folder named " + *name + " on this platform");
    fs::path out = *dir;
    // An empty `path` is skipped because appending it would leave a trailing separator on the
    // folder.
    if (auto sub = c.text("path"); sub && !sub->empty()) out /= *sub;
    c.ok(out.lexically_normal().string());
  };
}

}  // namespace novra::shell
