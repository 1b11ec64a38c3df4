/*
 * Reads a chip's manifest.json into typed records and judges whether the chip folder can be used.
 * Small readers for text, flags, numbers and lists are combined into one reader per record, and
 * the first failure is passed up unchanged as the reason. load_plugin_manifest drives the whole
 * path: file bytes, JSON, records, checks against the folder, then the engine version. The
 * functions at the end work on a manifest that has already been read and derive its grants and its
 * module path.
 */
#include "novra-plugins/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/json_number.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-plugins/version.hpp"

namespace novra::plugins {
namespace {
using Json = nlohmann::json;
template <typename T>
using Read = std::expected<T, PluginError>;

// Names the value found, for error texts. Scalars show their content, while arrays and objects
// show only their kind, which keeps the message short however large the value is.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return "floating point `" + core::json::format_double(v.get<double>()) + "`";
    case Json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For the number 5 where text is needed this gives "invalid type: integer `5`, expected a string".
std::string wrong_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

Read<std::string> text(const Json& v) {
  if (!v.is_string()) return std::unexpected(PluginError{wrong_type(v, "a string")});
  return v.get<std::string>();
}

Read<bool> flag(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(PluginError{wrong_type(v, "a boolean")});
  return v.get<bool>();
}

// Reads a whole number that must fit T. For a 32-bit T, 4294967295 passes and 4294967296 is an
// invalid value. A number held as floating point, such as 5.0, is a wrong type and is not
// converted.
template <typename T>
Read<T> unsigned_int(const Json& v) {
  constexpr std::string_view name = sizeof(T) == 4 ? "u32" : "u64";
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) return std::unexpected(PluginError{fmt::format("invalid value: integer `{}`, expected {}", u, name)});
    return static_cast<T>(u);
  }
  // The JSON library keeps signed and unsigned integers as separate kinds. Parsed text gives the
  // signed kind for negative numbers, but a document built in code can hold a positive one here
  // too.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign has to be tested before the cast: -1 would become 18446744073709551615, which is
    // not above the 64-bit maximum and would pass.
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
      return std::unexpected(PluginError{fmt::format("invalid value: integer `{}`, expected {}", i, name)});
    return static_cast<T>(i);
  }
  return std::unexpected(PluginError{wrong_type(v, name)});
}

// An empty array gives an empty list, but null is refused. One element that is not text fails the
// whole list.
Read<std::vector<std::string>> text_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(PluginError{wrong_type(v, "a sequence")});
  std::vector<std::string> out;
  for (const Json& e : v) out.push_back(TRY(text(e)));
  return out;
}

// The element type comes from what `read` returns: a reader giving Read<FsRootDecl> makes this a
// list of FsRootDecl.
template <typename F>
auto list_of(const Json& v, F&& read) -> Read<std::vector<typename decltype(read(v))::value_type>> {
  if (!v.is_array()) return std::unexpected(PluginError{wrong_type(v, "a sequence")});
  std::vector<typename decltype(read(v))::value_type> out;
  for (const Json& e : v) out.push_back(TRY(read(e)));
  return out;
}

// `key: or null`: null and absent alike.
template <typename F>
auto nullable(const Json& v, F&& read) -> Read<std::optional<typename decltype(read(v))::value_type>> {
  if (v.is_null()) return std::optional<typename decltype(read(v))::value_type>{};
  // Only null counts as absent. A present value of the wrong type is still an error, not an empty
  // optional.
  return std::optional<typename decltype(read(v))::value_type>(TRY(read(v)));
}

// Returns a pointer into `v` rather than a copy, so the result is valid only as long as `v` is.
// The record name appears in the error, as in "expected struct PluginEntry".
Read<const Json*> object(const Json& v, std::string_view record) {
  if (!v.is_object()) return std::unexpected(PluginError{wrong_type(v, fmt::format("struct {}", record))});
  return &v;
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Objects iterate in ascending key order, so reading each present key as it
// comes gives the order the reader reports problems in.
Read<PluginEntry> read_entry(const Json& v) {
  const Json& o = *TRY(object(v, "PluginEntry"));
  PluginEntry e;
  // Presence is tracked apart from the value because "ui": "" is present yet leaves the same empty
  // string as an absent key. The empty path is refused later, by package_relative_path.
  bool has_ui = false;
  for (const auto& [key, value] : o.items()) {
    if (key == "ui") {
      e.ui = TRY(text(value));
      has_ui = true;
    } else if (key == "wasm") {
      e.wasm = TRY(nullable(value, text));
    }
  }
  // Checked after the loop, so a mistyped "wasm" is reported ahead of a missing "ui".
  if (!has_ui) return std::unexpected(PluginError{missing("ui")});
  return e;
}

Read<PluginEngineDeps> read_engine(const Json& v) {
  const Json& o = *TRY(object(v, "PluginEngineDeps"));
  PluginEngineDeps d;
  // A key that is not named here is skipped without an error, and an absent one leaves its list
  // empty.
  for (const auto& [key, value] : o.items()) {
    if (key == "commands") d.commands = TRY(text_list(value));
    else if (key == "runtimes") d.runtimes = TRY(text_list(value));
    else if (key == "stores") d.stores = TRY(text_list(value));
  }
  return d;
}

Read<PluginWasm> read_wasm(const Json& v) {
  const Json& o = *TRY(object(v, "PluginWasm"));
  PluginWasm w;
  for (const auto& [key, value] : o.items()) {
    // The two lists refuse null, while the two limits accept it as not set. A limit of 0 is kept
    // as 0, which differs from an empty optional.
    if (key == "capabilities") w.capabilities = TRY(text_list(value));
    else if (key == "exports") w.exports = TRY(text_list(value));
    else if (key == "memoryMaxMb") w.memoryMaxMb = TRY(nullable(value, unsigned_int<std::uint32_t>));
    else if (key == "timeoutMs") w.timeoutMs = TRY(nullable(value, unsigned_int<std::uint64_t>));
  }
  return w;
}

Read<FsRootDecl> read_fs_root(const Json& v) {
  const Json& o = *TRY(object(v, "FsRootDecl"));
  FsRootDecl r;
  bool has_alias = false;
  for (const auto& [key, value] : o.items()) {
    if (key == "alias") {
      r.alias = TRY(text(value));
      has_alias = true;
    } else if (key == "prompt") {
      r.prompt = TRY(nullable(value, text));
    }
  }
  if (!has_alias) return std::unexpected(PluginError{missing("alias")});
  return r;
}

Read<NotifyDecl> read_notify(const Json& v) {
  const Json& o = *TRY(object(v, "NotifyDecl"));
  NotifyDecl n;
  for (const auto& [key, value] : o.items())
    if (key == "scopes") n.scopes = TRY(text_list(value));
  return n;
}

Read<BusDecl> read_bus(const Json& v) {
  const Json& o = *TRY(object(v, "BusDecl"));
  BusDecl b;
  for (const auto& [key, value] : o.items()) {
    if (key == "serves") b.serves = TRY(text_list(value));
    else if (key == "topics") b.topics = TRY(text_list(value));
  }
  return b;
}

Read<McpActionDecl> read_action(const Json& v) {
  const Json& o = *TRY(object(v, "McpActionDecl"));
  McpActionDecl a;
  bool has_id = false;
  for (const auto& [key, value] : o.items()) {
    if (key == "description") {
      a.description = TRY(text(value));
    } else if (key == "destructive") {
      a.destructive = TRY(flag(value));
    } else if (key == "id") {
      a.id = TRY(text(value));
      has_id = true;
    } else if (key == "params") {
      // Any JSON type is kept as it stands, without a check of its shape. Null leaves the optional
      // empty, the same as leaving the key out.
      if (!value.is_null()) a.params = value;
    }
  }
  if (!has_id) return std::unexpected(PluginError{missing("id")});
  return a;
}

Read<StorageDecl> read_storage(const Json& v) {
  const Json& o = *TRY(object(v, "StorageDecl"));
  StorageDecl s;
  // Both keys may be absent: an empty object gives an empty server and required = false, which
  // differs from having no storage record at all.
  for (const auto& [key, value] : o.items()) {
    if (key == "required") s.required = TRY(flag(value));
    else if (key == "server") s.server = TRY(text(value));
  }
  return s;
}

Read<CapsDecl> read_caps(const Json& v) {
  const Json& o = *TRY(object(v, "CapsDecl"));
  CapsDecl c;
  for (const auto& [key, value] : o.items()) {
    // Here null means the chip declares no such section. The list sections below have no null form
    // and must be arrays when present.
    if (key == "bus") c.bus = TRY(nullable(value, read_bus));
    else if (key == "fsRoots") c.fsRoots = TRY(list_of(value, read_fs_root));
    else if (key == "grants") c.grants = TRY(text_list(value));
    else if (key == "mcpExport") c.mcpExport = TRY(list_of(value, read_action));
    else if (key == "notify") c.notify = TRY(nullable(value, read_notify));
    else if (key == "storage") c.storage = TRY(nullable(value, read_storage));
  }
  return c;
}

// Returns the whole file, or nothing with the cause in `error`. On success `error` is left
// untouched, so the return value is what tells the two apart.
std::optional<std::string> read_file_text(const std::filesystem::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    // A signal can interrupt the read before any data arrives; that is no failure, so the read is
    // tried again.
    if (errno == EINTR) continue;
    // The text is taken before close, which may itself change errno.
    error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  // Tested on the joined text, since a multi-byte character may be split between two reads of the
  // buffer.
  if (!core::valid_utf8(out)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return out;
}

// A failed stat counts as no file, whatever the cause, and a directory of that name does not pass
// either.
bool regular_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view plugin_status_text(PluginStatus status) {
  switch (status) {
    case PluginStatus::ok: return "ok";
    case PluginStatus::incompatible: return "incompatible";
    case PluginStatus::corrupt: return "corrupt";
  }
  // Reached only by a value outside the enumerators, which is treated as the worst status.
  return "corrupt";
}

std::expected<PluginManifest, PluginError> read_plugin_manifest(const Json& doc) {
  const Json& o = *TRY(object(doc, "PluginManifest"));
  PluginManifest m;
  // The positions must stay in step with kRequired below, because a gap at index i is reported
  // under the name kRequired[i].
  bool seen[5] = {};  // schemaVersion, id, version, engineApiRange, entry
  for (const auto& [key, value] : o.items()) {
    if (key == "capabilities") {
      m.capabilities = TRY(nullable(value, read_caps));
    } else if (key == "engine") {
      // Unlike "capabilities" and "wasm", this section may be left out but may not be null.
      m.engine = TRY(read_engine(value));
    } else if (key == "engineApiRange") {
      m.engineApiRange = TRY(text(value));
      seen[3] = true;
    } else if (key == "entry") {
      m.entry = TRY(read_entry(value));
      seen[4] = true;
    } else if (key == "id") {
      m.id = TRY(text(value));
      seen[1] = true;
    } else if (key == "schemaVersion") {
      m.schemaVersion = TRY(unsigned_int<std::uint32_t>(value));
      seen[0] = true;
    } else if (key == "version") {
      m.version = TRY(text(value));
      seen[2] = true;
    } else if (key == "wasm") {
      m.wasm = TRY(nullable(value, read_wasm));
    }
  }
  static constexpr const char* kRequired[] = {"schemaVersion", "id", "version", "engineApiRange", "entry"};
  // Several gaps are reported by the first in this list, not by key order: an empty object gives
  // "missing field `schemaVersion`".
  for (int i = 0; i < 5; ++i)
    if (!seen[i]) return std::unexpected(PluginError{missing(kRequired[i])});
  return m;
}

bool package_relative_path(std::string_view path) {
  // A NUL is refused because system calls take the path as a C string and would stop there, so the
  // file opened would differ from the path checked.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  std::filesystem::path p(path);
  // Whole components are compared: "a..b/ui.html" passes, while "a/../ui.html" is refused even
  // though it would end up inside the folder.
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

ManifestLoad load_plugin_manifest(const std::filesystem::path& folder, std::string_view expected_id) {
  ManifestLoad out;
  // Drops both forms of the manifest, so a corrupt result carries a reason and nothing else. It
  // returns a copy of `out`, which lets each check below end in a single return.
  auto corrupt = [&](std::string reason) {
    out.status = PluginStatus::corrupt;
    out.reason = std::move(reason);
    out.manifest.reset();
    out.manifestJson.reset();
    return out;
  };
  std::string error;
  auto content = read_file_text(folder / "manifest.json", error);
  if (!content) return corrupt("manifest.json unreadable: " + error);
  auto parsed = core::json::read_text(std::move(*content), core::json::read_free_value);
  if (!parsed) {
    const core::json::Error& e = parsed.error();
    return corrupt(fmt::format("manifest.json invalid JSON: {} at line {} column {}", e.message, e.line, e.column));
  }
  auto manifest = read_plugin_manifest(*parsed);
  if (!manifest) return corrupt("manifest missing required fields: " + manifest.error().text);
  // The version is looked at only after the full read, so a document of another schema that lacks
  // a required field is reported for that field instead.
  if (manifest->schemaVersion != 1) return corrupt(fmt::format("unsupported schemaVersion {}", manifest->schemaVersion));
  // The id must equal the expected one byte for byte, including case.
  if (manifest->id != expected_id) return corrupt(fmt::format("manifest id {} != dir name {}", manifest->id, expected_id));
  // Entry points must stay inside the chip's folder.
  if (!package_relative_path(manifest->entry.ui)) return corrupt(fmt::format("UI entry {} is not a path inside the package", manifest->entry.ui));
  if (manifest->entry.wasm && !package_relative_path(*manifest->entry.wasm))
    return corrupt(fmt::format("WASM entry {} is not a path inside the package", *manifest->entry.wasm));
  if (!regular_file(folder / manifest->entry.ui)) return corrupt(fmt::format("UI entry {} missing from package", manifest->entry.ui));
  // From here on the manifest must be read through `out`, because the local values have been moved
  // from.
  out.manifestJson = std::move(*parsed);
  out.manifest = std::move(*manifest);
  // An incompatible chip keeps its manifest and JSON, unlike a corrupt one, so a caller can still
  // read its id and version.
  if (!engine_api_satisfies(out.manifest->engineApiRange)) {
    out.status = PluginStatus::incompatible;
    out.reason = fmt::format("requires engine API {} but this build is {}", out.manifest->engineApiRange, kEngineApiVersion);
    return out;
  }
  out.status = PluginStatus::ok;
  return out;
}

// Merges the grants listed by name with those implied by declarations, and the set removes
// duplicates. Serving "render" adds "bus:serve:render", the topic "done" adds "bus:pub:done", and
// an exported action "open" adds "mcp-export:open".
std::set<std::string> plugin_effective_grants(const PluginManifest& m) {
  std::set<std::string> grants;
  if (m.wasm) grants.insert(m.wasm->capabilities.begin(), m.wasm->capabilities.end());
  if (m.capabilities) {
    const CapsDecl& c = *m.capabilities;
    grants.insert(c.grants.begin(), c.grants.end());
    if (c.notify)
      for (const auto& s : c.notify->scopes) grants.insert("notify:" + s);
    if (c.bus) {
      for (const auto& s : c.bus->serves) grants.insert("bus:serve:" + s);
      for (const auto& t : c.bus->topics) grants.insert("bus:pub:" + t);
    }
    for (const auto& a : c.mcpExport) grants.insert("mcp-export:" + a.id);
  }
  return grants;
}

bool plugin_serves(const PluginManifest& manifest, std::string_view name) {
  // Asks the merged set, not the bus section alone, so a chip that lists "bus:serve:render"
  // directly among its grants also counts as serving "render".
  return plugin_effective_grants(manifest).contains("bus:serve:" + std::string(name));
}

std::optional<std::filesystem::path> plugin_logic_module(const std::filesystem::path& folder,
                                                         const PluginManifest& manifest) {
  if (!manifest.entry.wasm) return std::nullopt;
  // Only joins the names and does not look on disk. The entry is expected to have passed
  // package_relative_path, since joining an absolute path would discard `folder`.
  return folder / *manifest.entry.wasm;
}

}  // namespace novra::plugins
