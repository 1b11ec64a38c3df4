/*
 * Turns an alias and a relative path into a file inside a bound folder, and refuses paths that
 * lead out of it. Bindings are read from a JSON file, made canonical by fs_roots_bind and
 * collected in a BoundRoots map, which the resolving and opening functions take as input. A
 * relative path is checked first as text, by root_rel, and then on disk, by comparing canonical
 * paths or by letting the kernel resolve beneath the folder. The comparison relies on the map's
 * folders being canonical, so entries should be added through fs_roots_bind. The remaining
 * functions list and store bindings, classify placeholders and convert file times.
 */
#include "novra-caps/file_roots.hpp"

#include "novra-core/vault_scope.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-stores/paths.hpp"
#include "platform/atomic_write.hpp"

namespace novra::caps {
namespace {

// The ASCII ranges are spelled out because isalnum depends on the locale and is undefined for
// negative char values.
bool alias_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The components of a plain relative path, or nothing. Both "/" and "\"
// separate components, as chips written on any system expect.
std::optional<std::vector<std::string>> plain_components(std::string_view rel) {
  if (rel.empty()) return std::nullopt;
  if (rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  // This also refuses a name such as "a:b", which Linux itself would allow.
  if (rel.size() >= 2 && rel[1] == ':' && ((rel[0] >= 'a' && rel[0] <= 'z') || (rel[0] >= 'A' && rel[0] <= 'Z')))
    return std::nullopt;  // a drive prefix
  std::vector<std::string> parts;
  std::string current;
  bool first = true;
  // Ends the component gathered so far; false refuses the whole path. Empty components are
  // dropped, so "a//b/" gives a and b. ".." is refused wherever it stands, even in "a/../b", which
  // would stay inside the folder.
  auto flush = [&]() -> bool {
    if (current.empty()) return true;
    if (current == "..") return false;
    if (current == ".") {
      // "./a" is refused while "a/./b" gives a and b. An accepted path therefore has at least one
      // component.
      if (first) return false;
    } else {
      parts.push_back(current);
    }
    first = false;
    current.clear();
    return true;
  };
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      current.push_back(c);
    }
  }
  // The last component has no separator after it, so it is still waiting in `current`.
  if (!flush()) return std::nullopt;
  return parts;
}

// Compares whole components: "/data/ab" is not inside "/data/a", though a test of the text's
// beginning would say so. The folder counts as inside itself. Links are not looked at, so both
// paths must already be canonical.
bool inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Nothing when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string_view hydration_name(Hydration h) {
  switch (h) {
    case Hydration::hydrated: return "hydrated";
    case Hydration::placeholder: return "placeholder";
    case Hydration::pinned: return "pinned";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "hydrated";
}

std::filesystem::path plugin_roots_file_path(std::string_view plugin_id) {
  return stores::plugins_data_dir() / std::string(plugin_id) / "roots.json";
}

std::vector<std::pair<std::string, std::string>> load_plugin_root_bindings(std::string_view plugin_id) {
  auto text = read_all(plugin_roots_file_path(plugin_id));
  if (!text) return {};
  auto map = core::json::read_text(*text, [](core::json::ValueRef v) {
    return core::json::Reader<std::map<std::string, std::string>>::read(v);
  });
  if (!map) return {};
  return {map->begin(), map->end()};
}

// The folder's own links are resolved here, once, so a link changed later does not move an
// existing binding. Binding an alias again replaces its folder, and a failed call leaves `roots`
// untouched.
std::expected<void, CapError> fs_roots_bind(BoundRoots& roots, std::string_view alias, std::string_view path) {
  if (alias.empty() || !std::all_of(alias.begin(), alias.end(), alias_char))
    return std::unexpected(CapError::denied(fmt::format("invalid alias '{}'", alias)));
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::unexpected(CapError::denied(fmt::format("root '{}' does not canonicalize: {}", path, ec.message())));
  // With an error code, is_directory returns false on failure, so a folder that has just vanished
  // is refused here as well.
  if (!std::filesystem::is_directory(canonical, ec))
    return std::unexpected(CapError::denied(fmt::format("root '{}' is not a directory", canonical.string())));
  roots.insert_or_assign(std::string(alias), canonical);
  return {};
}

namespace {

// Refusals show paths as quoted text, so that odd names read unambiguously.
std::string quoted_path(const std::filesystem::path& p) { return core::quoted_text_literal(p.native()); }

// The bound folder of `alias` and the plain components of `rel`.
struct RootRel {
  // Refers into the caller's BoundRoots, so a RootRel must not outlive the map or the alias's
  // entry in it.
  const std::filesystem::path& folder;
  std::vector<std::string> parts;
};
std::expected<RootRel, CapError> root_rel(const BoundRoots& roots, std::string_view alias, std::string_view rel) {
  auto it = roots.find(std::string(alias));
  if (it == roots.end()) return std::unexpected(CapError::not_bound(std::string(alias)));
  // System calls take C strings, which end at the first NUL: "a\0b" would be checked as one name
  // and opened as "a".
  if (rel.empty() || rel.find('\0') != std::string_view::npos)
    return std::unexpected(CapError::denied(fmt::format("invalid rel {}", core::quoted_text_literal(rel))));
  auto parts = plain_components(rel);
  if (!parts)
    return std::unexpected(CapError::denied(fmt::format("rel {} is not a plain relative path", core::quoted_text_literal(rel))));
  return RootRel{it->second, std::move(*parts)};
}

}  // namespace

// Links may be followed as long as the target is inside: with the root /r, a link /r/x to /r/y is
// accepted, one to /etc is refused. canonical() needs an existing target, so this cannot name a
// file that is yet to be created.
std::expected<std::filesystem::path, CapError> fs_roots_resolve(const BoundRoots& roots, std::string_view alias,
                                                                std::string_view rel) {
  auto root = TRY(root_rel(roots, alias, rel));
  std::filesystem::path joined = root.folder;
  for (const auto& part : root.parts) joined /= part;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(joined, ec);
  if (ec) return std::unexpected(CapError::denied(fmt::format("{} does not canonicalize: {}", quoted_path(joined), ec.message())));
  // Must test the canonical path: `joined` begins with the folder by construction, whatever its
  // links point to.
  if (!inside(canonical, root.folder))
    return std::unexpected(CapError::denied(fmt::format("{} escapes root '{}'", quoted_path(joined), alias)));
  return canonical;
}

namespace {

// Opens `relative` (plain components joined by "/") beneath the bound folder.
std::expected<platform::UniqueFd, CapError> open_beneath(const std::filesystem::path& folder, std::string_view alias,
                                                         const std::string& relative, int flags) {
  // Used in messages; the opening itself goes by `relative`.
  const std::string path = quoted_path(relative == "." ? folder : folder / relative);
  // O_PATH needs no read permission on the folder, and the descriptor keeps naming the same folder
  // even if its path is renamed meanwhile.
  platform::UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(CapError::denied(fmt::format("{} does not canonicalize: {}", path, std::strerror(errno))));
  // Zeroed because openat2 refuses a nonzero mode unless a file is being created.
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // RESOLVE_BENEATH refuses absolute links even when they point back inside the folder, so
  // fs_roots_open can refuse a link that fs_roots_resolve accepts.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // The kernel answers EXDEV when resolution would leave the folder, which keeps an escape apart
    // from an ordinary failure.
    if (errno == EXDEV) return std::unexpected(CapError::denied(fmt::format("{} escapes root '{}'", path, alias)));
    return std::unexpected(CapError::denied(fmt::format("{} does not canonicalize: {}", path, std::strerror(errno))));
  }
  return platform::UniqueFd(static_cast<int>(fd));
}

}  // namespace

std::expected<platform::UniqueFd, CapError> fs_roots_open(const BoundRoots& roots, std::string_view alias,
                                                          std::string_view rel, int flags) {
  auto root = TRY(root_rel(roots, alias, rel));
  std::string relative;
  // Rejoins the checked components with "/", so "a\b//c" is opened as "a/b/c".
  for (const auto& part : root.parts) relative += (relative.empty() ? "" : "/") + part;
  if (relative.empty()) relative = ".";
  return open_beneath(root.folder, alias, relative, flags);
}

std::expected<RootFile, CapError> fs_roots_open_file(const BoundRoots& roots, std::string_view alias,
                                                     std::string_view rel) {
  // Resolving first lets `rel` pass through links that stay inside; the open below then works on a
  // path without links and can refuse them.
  auto path = TRY(fs_roots_resolve(roots, alias, rel));
  // The lookup needs no check, since resolving has just found this alias.
  const std::filesystem::path& folder = roots.find(std::string(alias))->second;
  // The canonical path has no links left; one swapped in since is refused
  // (last part) or kept beneath the folder (the parts before it).
  const std::string relative = path == folder ? "." : path.lexically_relative(folder).string();
  auto fd = TRY(open_beneath(folder, alias, relative, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  // Asks the descriptor, not the path, so the answer is about the file that was really opened.
  // O_NONBLOCK lets a FIFO's open return at once and be refused here.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CapError::io(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CapError::io(fmt::format("{} is not a regular file", rel)));
  return RootFile{std::move(path), std::move(fd)};
}

BoundRoots bind_declared_roots(std::string_view plugin_id, const std::vector<std::string>& declared_aliases) {
  BoundRoots roots;
  // A binding that fails is dropped without a report; using its alias later gives the not_bound
  // error.
  for (const auto& [alias, path] : load_plugin_root_bindings(plugin_id))
    if (std::find(declared_aliases.begin(), declared_aliases.end(), alias) != declared_aliases.end())
      (void)fs_roots_bind(roots, alias, path);
  return roots;
}

Hydration is_cloud_placeholder(const std::filesystem::path& path, std::uint32_t attributes) {
  const char* hook = std::getenv("NOVRA_VAULT_FAKE_PLACEHOLDER");
  // The hook matches anywhere in the path, folder names included. An empty value is skipped
  // because an empty string is found in every path.
  if (hook != nullptr && *hook != '\0' && core::valid_utf8(hook) && path.string().find(hook) != std::string::npos)
    return Hydration::placeholder;
  // Tested before the pinned bit, so it wins when both are present: 0x81000 & 0x441000 is 0x1000,
  // which gives placeholder.
  if (attributes & 0x441000u) return Hydration::placeholder;
  if (attributes & 0x80000u) return Hydration::pinned;
  return Hydration::hydrated;
}

std::expected<void, CapError> refuse_cloud_placeholder(const std::filesystem::path& path) {
  struct stat st;
  // Asks whether the path can be examined; the fields of `st` are not used. A missing file is thus
  // an io error even when its name matches the hook.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(CapError::io(std::strerror(errno)));
  if (is_cloud_placeholder(path, 0) == Hydration::placeholder) return std::unexpected(CapError::placeholder(path.string()));
  return {};
}

std::uint64_t file_time_to_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  // 12 s and 345678901 ns give 12000 + 345 = 12345. The cast comes first so that the
  // multiplication is done in 64 bits.
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

void write_json(core::json::Writer& w, const FsRootInfo& info) {
  w.begin_object().member("alias", info.alias).member("prompt", info.prompt).member("path", info.path).end_object();
}

// Follows the order of `declared`, with one entry for each declared root and no path where none is
// bound. Stored bindings of undeclared aliases are left out, and paths are shown as stored,
// without a look at the disk.
std::vector<FsRootInfo> plugin_roots_list(std::string_view plugin_id, const std::vector<DeclaredRoot>& declared) {
  std::map<std::string, std::string> bound;
  for (auto& [alias, path] : load_plugin_root_bindings(plugin_id)) bound[alias] = path;
  std::vector<FsRootInfo> out;
  for (const DeclaredRoot& d : declared) {
    auto it = bound.find(d.alias);
    out.push_back(FsRootInfo{d.alias, d.prompt, it == bound.end() ? std::nullopt : std::optional<std::string>(it->second)});
  }
  return out;
}

std::expected<void, core::ApiError> plugin_roots_store(std::string_view plugin_id,
                                                       const std::vector<DeclaredRoot>& declared,
                                                       std::string_view alias, std::string_view path) {
  if (std::none_of(declared.begin(), declared.end(), [&](const DeclaredRoot& d) { return d.alias == alias; }))
    return std::unexpected(core::api_error_invalid_argument(
        fmt::format("plugin '{}' does not declare fs root '{}'", plugin_id, alias)));
  // A scratch map: binding into it tests the alias and the folder, and the result is thrown away.
  BoundRoots check;
  if (auto bound = fs_roots_bind(check, alias, path); !bound)
    return std::unexpected(core::api_error_invalid_argument(fmt_cap_error(bound.error())));
  std::map<std::string, std::string> doc;
  for (auto& [a, p] : load_plugin_root_bindings(plugin_id)) doc[a] = p;
  // Stores the path as given, not its canonical form, so bind_declared_roots resolves it anew each
  // time. BoundRoots maps already in use do not change.
  doc[std::string(alias)] = std::string(path);
  auto text = core::json::to_text(doc);
  if (!text) return std::unexpected(core::api_error_io(text.error().text));
  auto written = platform::write_file_atomic(plugin_roots_file_path(plugin_id), *text);
  if (!written) return std::unexpected(core::api_error_io(written.error().error.message()));
  return {};
}

}  // namespace novra::caps
