/*
 * Gathers a status picture of a Fernhall folder and can start its setup script in a console
 * window. fernhall_status looks at the folder itself, then at the environment files of the machine
 * and the user, and last at the environment of this process. The file readers chain assignment_in
 * over several files, so a later assignment replaces an earlier one. Paths are compared as text
 * after expanding variables and dropping trailing slashes. Files that are missing or unreadable
 * count as absent and are not reported as errors.
 */
#include "novra-media/fernhall_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "novra-core/text.hpp"
#include "platform/known_folders.hpp"
#include "platform/regular_file.hpp"
#include "novra-media/console_launch.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kRootLimit = 4096;

// lstat doesn't follow links, so a symbolic link to a folder gives false.
bool folder_not_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(std::string_view s) { return std::string(core::unicode_trim(s)); }

// The root folder "/" becomes an empty string, which callers must expect.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A value that isn't valid UTF-8 is treated as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The .conf files of an environment.d folder, in name order.
std::vector<fs::path> conf_files(const fs::path& dir) {
  std::vector<fs::path> out;
  // With the error code in use, a missing folder gives an empty list instead of an exception.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".conf") out.push_back(it->path());
  // Directory order is unspecified, and here the order decides which file's assignment wins.
  std::sort(out.begin(), out.end());
  return out;
}

// The value of the last "NAME=value" line (an "export " before it allowed),
// matching quotes around the value removed.
std::optional<std::string> assignment_in(const fs::path& file, std::string_view name, std::optional<std::string> found) {
  auto text = read_small_text_file(file);
  // An unreadable file keeps what earlier files set, which is why the caller passes that value in.
  if (!text) return found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = core::unicode_trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("export ")) line = core::unicode_trim(line.substr(7));
    // The name must be followed directly by `=`, so MAYA_MODULE_PATH_X=1 is no match for
    // MAYA_MODULE_PATH. The size test comes first to keep the index inside the line.
    if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != '=') continue;
    std::string_view value = core::unicode_trim(line.substr(name.size() + 1));
    // At least two characters are needed, or a lone quote would count as both opening and closing.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    found = std::string(value);
  }
  return found;
}

std::string normalised(std::string_view path) { return without_trailing_slashes(expand_env_refs(core::unicode_trim(path))); }

// Compares whole parts: "/a/../b" is caught, "/a/..b" is not.
bool root_has_parent_part(std::string_view root) {
  std::string_view rest = root;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return false;
}

}  // namespace

FernhallPlaces fernhall_places() {
  auto config = platform::xdg_config_home();
  // An empty path stands for a missing config home; code that uses it must test for that first.
  return FernhallPlaces{"/etc", config ? *config : fs::path()};
}

void write_json(core::json::Writer& w, const FernhallStatus& s) {
  w.begin_object()
      .member("root", s.root)
      .member("rootExists", s.rootExists)
      .member("hasModuleFile", s.hasModuleFile)
      .member("version", s.version)
      .member("lastSync", s.lastSync)
      .member("modulePathMachine", s.modulePathMachine)
      .member("modulePathUser", s.modulePathUser)
      .member("modulePathIncludesRoot", s.modulePathIncludesRoot)
      .member("processModulePathIncludesRoot", s.processModulePathIncludesRoot)
      .member("loginSyncRegistered", s.loginSyncRegistered)
      .member("devRoot", s.devRoot)
      .member("devRootExists", s.devRootExists)
      .end_object();
}

std::expected<std::string, core::ApiError> fernhall_root_arg(std::string_view root) {
  std::string r = trimmed(root);
  // The empty test must come before front(). The limit counts bytes after trimming, and the
  // returned text is the trimmed one, with trailing slashes kept.
  if (r.empty() || r.size() > kRootLimit || r.find('\0') != std::string::npos || r.front() != '/' || root_has_parent_part(r))
    return std::unexpected(core::api_error_invalid_argument("the Fernhall folder must be an absolute path"));
  return r;
}

std::optional<std::string> machine_environment_value(const FernhallPlaces& places, std::string_view name) {
  std::optional<std::string> found = assignment_in(places.etc / "environment", name, std::nullopt);
  // The drop-in files come after `environment`, in name order: if 10-a.conf and 20-b.conf both set
  // the name, the value of 20-b.conf stands.
  for (const fs::path& f : conf_files(places.etc / "environment.d")) found = assignment_in(f, name, found);
  return found;
}

std::optional<std::string> user_environment_value(const FernhallPlaces& places, std::string_view name) {
  // Joined to an empty path, "environment.d" would be looked up in the working directory.
  if (places.user_config.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const fs::path& f : conf_files(places.user_config / "environment.d")) found = assignment_in(f, name, found);
  return found;
}

// Splits at colons and compares each piece in normalised form. Looking for "/srv/f" in
// "/opt/a::/srv/f/" passes "/opt/a", skips the empty piece and matches "/srv/f/". Links aren't
// resolved, and a folder of "/" normalises to nothing and is never found.
bool module_path_contains(std::string_view list, std::string_view folder) {
  const std::string f = normalised(folder);
  if (f.empty()) return false;
  while (true) {
    auto sep = list.find(':');
    std::string_view piece = list.substr(0, sep);
    if (!core::unicode_trim(piece).empty() && normalised(piece) == f) return true;
    if (sep == std::string_view::npos) return false;
    list = list.substr(sep + 1);
  }
}

// Replaces $NAME and ${NAME} by their values in one pass, so a `$` inside a value isn't expanded
// again. For "${A}/x" the closing brace is at 3, the name is the one character at 2, and reading
// goes on at 4. An unset name is copied through as written, and so is a lone `$`.
std::string expand_env_refs(std::string_view text) {
  std::string out;
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t begin = i + 1, end = begin;
    const bool braced = begin < text.size() && text[begin] == '{';
    if (braced) {
      end = text.find('}', begin + 1);
      if (end == std::string_view::npos) {
        // Without a closing brace the rest of the text is kept literally.
        out += text.substr(i);
        break;
      }
      ++begin;
    } else {
      while (end < text.size() && name_char(text[end])) ++end;
    }
    const std::string name(text.substr(begin, end - begin));
    const std::size_t after = braced ? end + 1 : end;
    auto value = name.empty() ? std::nullopt : env_text(name.c_str());
    if (value) out += *value;
    else out += text.substr(i, after - i);
    i = after;
  }
  return out;
}

std::optional<std::string> read_small_text_file(const fs::path& path) {
  if (!platform::is_regular_file(path)) return std::nullopt;
  auto text = platform::read_regular_file(path, platform::LinkPolicy::follow, kFernhallTextLimit);
  if (!text || !core::valid_utf8(*text)) return std::nullopt;
  // `text` wraps the string, so returning *text without the move would copy it.
  return std::move(*text);
}

std::map<std::string, std::string> parse_key_value_lines(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Only the first colon splits: "time: 12:30" gives the key `time` and the value "12:30". Lines
    // without a colon are skipped.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = core::ascii_lower(core::unicode_trim(line.substr(0, colon)));
    if (key.empty() || key.size() > 40) continue;
    if (!std::all_of(key.begin(), key.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        }))
      continue;
    // Keys are already lower-case here, so "Version" and "version" are one entry and the later
    // line wins.
    out[key] = trimmed(line.substr(colon + 1));
  }
  return out;
}

FernhallStatus fernhall_status(const std::string& root, const FernhallPlaces& places) {
  FernhallStatus s;
  s.root = root;
  const fs::path r(root);
  s.rootExists = folder_not_link(r);
  s.modulePathMachine = machine_environment_value(places, "MAYA_MODULE_PATH");
  s.modulePathUser = user_environment_value(places, "MAYA_MODULE_PATH");
  s.modulePathIncludesRoot = (s.modulePathMachine && module_path_contains(*s.modulePathMachine, root)) ||
                             (s.modulePathUser && module_path_contains(*s.modulePathUser, root));

  // The user's files go before the machine's, and the process environment comes last. The first
  // source that has the variable decides: if its value is blank, the next source isn't asked and
  // the default below applies.
  std::optional<std::string> dev = user_environment_value(places, "FERNHALL_DEV_ROOT");
  if (!dev) dev = machine_environment_value(places, "FERNHALL_DEV_ROOT");
  if (!dev) dev = env_text("FERNHALL_DEV_ROOT");
  if (dev) {
    if (std::string d = trimmed(expand_env_refs(*dev)); !d.empty()) s.devRoot = std::move(d);
  }
  if (!s.devRoot) {
    // The slashes must go first, because parent_path() of "/srv/fernhall/" is "/srv/fernhall"
    // itself. Stripped, it gives "/srv" and so "/srv/fernhall_Dev". For the root "/" nothing is
    // left and devRoot stays unset.
    const std::string bare = without_trailing_slashes(root);
    if (!bare.empty()) s.devRoot = (fs::path(bare).parent_path() / "fernhall_Dev").string();
  }

  // If the root is missing or is a link, nothing below it is read and these fields keep their
  // initial values.
  if (s.rootExists) {
    s.hasModuleFile = platform::is_regular_file(r / "studio.mod");
    s.version = parse_key_value_lines(read_small_text_file(r / "version.txt").value_or(""));
    s.lastSync = parse_key_value_lines(read_small_text_file(r / "logs" / "last_sync_status.txt").value_or(""));
  }
  // Kept apart from the file check above, since a running process doesn't take up later edits to
  // those files.
  if (auto own = env_text("MAYA_MODULE_PATH")) s.processModulePathIncludesRoot = module_path_contains(*own, root);
  s.loginSyncRegistered = !places.user_config.empty() && platform::is_regular_file(places.user_config / "autostart" / std::string(kFernhallAutostartEntry));
  s.devRootExists = s.devRoot && folder_not_link(*s.devRoot);
  return s;
}

fs::path fernhall_setup_script() {
  // A blank variable counts as unset and leads to the default path.
  if (auto set = env_text("NOVRA_FERNHALL_SETUP"); set && !trimmed(*set).empty()) return trimmed(*set);
  return std::string(kFernhallSetupDefault);
}

std::expected<fs::path, core::ApiError> fernhall_setup(const fs::path& script, platform::Runtime& reaper) {
  if (!platform::is_regular_file(script))
    return std::unexpected(
        core::api_error_not_found("The Fernhall setup file was not found at " + script.string(), std::nullopt));
  // A failed launch returns its error from here. The script's own folder becomes the working
  // directory.
  TRY(console_launch(ScriptKind::Shell, script, std::nullopt, "Fernhall setup", script.parent_path(), reaper));
  return script;
}

}  // namespace novra::media
