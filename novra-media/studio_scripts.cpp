#include "novra-media/studio_scripts.hpp"

#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include "novra-assets/tar/unpack.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "platform/regular_file.hpp"
#include "platform/sha256.hpp"
#include "novra-net/http_clients.hpp"
#include "novra-core/path_text.hpp"
#include "novra-media/team_server_json.hpp"
#include "novra-net/http_status.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kFolderTimeoutSeconds = 300;

std::string trimmed(std::string_view s) { return std::string(core::unicode_trim(s)); }

core::ApiError malformed(std::string_view name) {
  return core::api_error_invalid_argument(quoted_name(name) + " in the studio scripts list is malformed \xE2\x80\x94 refusing to run");
}

core::ApiError integrity(std::string_view name, std::string_view expected, std::string_view got) {
  return core::api_error_internal(fmt::format(
      "{} failed its integrity check (SHA-256 mismatch) \xE2\x80\x94 refusing to run. expected {}, got {}", quoted_name(name),
      expected, got));
}

bool file_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 80 || id.front() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string last_segment(std::string_view entry) {
  auto slash = entry.rfind('/');
  return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

// The script, once resolved, must still lie inside the folder it was put in.
bool inside(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  auto [r, f] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return r == root.end() && f != real.end();
}

std::expected<std::string, core::ApiError> fetch_script_folder(const net::HttpClients& http, const core::ServerSession& session, const ScriptSpec& wanted) {
  auto client = TRY(http.timeout(kFolderTimeoutSeconds));
  const std::string path = "/v1/plugin-files/toolbox/script-folders/" + wanted.folder->fileId;
  std::string body;
  bool too_large = false;
  long status = 0;
  net::HttpRequest request;
  request.url = core::trim_trailing_slashes(session.baseUrl) + path;
  request.headers.push_back({"Authorization", "Bearer " + session.token});
  request.on_response = [&](long s, const net::HttpHeaders&) {
    status = s;
    return true;
  };
  request.on_body = [&](std::string_view bytes) {
    if (status < 200 || status > 299) return true;
    if (bytes.size() > kScriptFolderLimit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    return true;
  };
  auto reply = client.send(request);
  if (too_large)
    return std::unexpected(core::api_error_invalid_argument("the script folder is larger than allowed \xE2\x80\x94 refusing to run"));
  if (!reply) return std::unexpected(core::api_error_internal(fmt::format("team server ({}): {}", path, reply.error().message)));
  if (reply->status == 404)
    return std::unexpected(core::api_error_not_found(
        "the script folder is missing on the team server \xE2\x80\x94 ask an admin to upload it again", std::nullopt));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(
        core::api_error_internal(fmt::format("team server ({}): HTTP {}", path, net::http_status_text(reply->status))));
  return body;
}

std::expected<fs::path, core::ApiError> put_inline(const ScriptSpec& wanted, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  const fs::path script = folder / wanted.fileName;
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  out.write(wanted.content.data(), static_cast<std::streamsize>(wanted.content.size()));
  out.close();
  if (!out) return std::unexpected(core::api_error_io("write " + core::path_text(script) + " failed"));
  return script;
}

std::expected<fs::path, core::ApiError> put_folder(const net::HttpClients& http, const core::ServerSession& session, const ScriptSpec& wanted, const fs::path& folder) {
  auto body = TRY(fetch_script_folder(http, session, wanted));
  // The digest is checked before anything on disk changes.
  if (const std::string got = platform::sha256_hex(body); got != wanted.sha256) return std::unexpected(integrity(wanted.name, wanted.sha256, got));
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  // An uploaded folder is packed under its own name; its contents are the script folder.
  TRY(assets::tar::targz_unpack_guarded(body, folder, assets::tar::UnpackLayout::drop_top_folder));
  fs::path script = folder;
  std::string_view rest = wanted.folder->entry;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    script /= std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (!platform::is_regular_file(script) || !inside(folder, script))
    return std::unexpected(core::api_error_not_found(quoted_name(wanted.folder->entry) + " is not in the uploaded folder", std::nullopt));
  return script;
}

}  // namespace

std::optional<ScriptKind> script_file_kind(std::string_view file_name) {
  const std::string lower = core::ascii_lower(file_name);
  std::optional<ScriptKind> kind;
  if (lower.ends_with(".sh")) kind = ScriptKind::Shell;
  else if (lower.ends_with(".py")) kind = ScriptKind::Python;
  if (!kind || file_name.size() < 4 || file_name.size() > 124 || !catalog_name_chars(file_name)) return std::nullopt;
  return kind;
}

bool script_entry_path_is_valid(std::string_view entry) {
  if (entry.empty() || entry.size() > 240 || entry.find("..") != std::string_view::npos) return false;
  int segments = 0;
  std::string_view rest = entry;
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (++segments > 8 || segment.size() > 120 || !catalog_name_chars(segment)) return false;
    if (slash == std::string_view::npos) return script_file_kind(segment).has_value();
    rest = rest.substr(slash + 1);
  }
}

std::expected<ScriptSpec, core::ApiError> script_spec(std::string_view requested, const nlohmann::json& entry) {
  ScriptSpec wanted;
  wanted.name = catalog_text(entry, "name");
  wanted.sha256 = core::ascii_lower(trimmed(catalog_text(entry, "sha256")));
  if (entry.is_object() && entry.contains("folder")) {
    const nlohmann::json& folder = entry["folder"];
    ScriptFolder f{trimmed(catalog_text(folder, "fileId")), trimmed(catalog_text(folder, "entry"))};
    if (!catalog_slug_is_valid(wanted.name) || !is_sha256_hex(wanted.sha256) || !file_id_valid(f.fileId) ||
        !script_entry_path_is_valid(f.entry))
      return std::unexpected(malformed(requested));
    wanted.fileName = last_segment(f.entry);
    wanted.kind = *script_file_kind(wanted.fileName);
    wanted.folder = std::move(f);
    return wanted;
  }
  wanted.fileName = trimmed(catalog_text(entry, "fileName"));
  wanted.content = catalog_text(entry, "content");
  auto kind = script_file_kind(wanted.fileName);
  if (!kind || !catalog_slug_is_valid(wanted.name) || wanted.content.size() > kInlineScriptLimit ||
      core::unicode_trim(wanted.content).empty() || wanted.content.find('\0') != std::string::npos || !is_sha256_hex(wanted.sha256))
    return std::unexpected(malformed(requested));
  wanted.kind = *kind;
  if (const std::string got = platform::sha256_hex(wanted.content); got != wanted.sha256)
    return std::unexpected(integrity(requested, wanted.sha256, got));
  return wanted;
}

void write_json(core::json::Writer& w, const ScriptRunResult& r) {
  w.begin_object().member("launched", r.launched).member("name", r.name).member("path", r.path).end_object();
}

fs::path standalone_scripts_dir() { return stores::data_root() / "standalone-scripts"; }

std::expected<ScriptRunResult, core::ApiError> tools_run_script(const net::HttpClients& http, const core::ServerSession& session, std::string_view name,
                                                                platform::Runtime& reaper) {
  auto entry = TRY(studio_list_entry(http, session, "scripts-catalog", name, "scripts", "run from it"));
  auto wanted = TRY(script_spec(name, entry));
  const fs::path folder = standalone_scripts_dir() / wanted.name;
  auto script = TRY(wanted.folder ? put_folder(http, session, wanted, folder) : put_inline(wanted, folder));
  std::optional<fs::path> interpreter;
  if (wanted.kind == ScriptKind::Python) interpreter = find_python_interpreter();
  TRY(console_launch(wanted.kind, script, interpreter, wanted.name, script.parent_path(), reaper));
  return ScriptRunResult{true, wanted.name, core::path_text(script)};
}

}  // namespace novra::media
