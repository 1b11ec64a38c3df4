/*
 * Lists the desktop tools that can be installed and starts an install by name, from two sources.
 * Built-in tools come from a compiled table: tools_catalog filters them by grant and states why
 * one cannot install, and tools_install_builtin turns the same conditions into errors before it
 * hands over to tool_install_task. Studio tools arrive as JSON from a server list, so
 * catalog_tool_spec checks the fields before tools_install_catalog builds a path from them and
 * downloads.
 */
#include "novra-media/tools_catalog.hpp"

#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-net/url.hpp"
#include "novra-core/path_text.hpp"
#include "novra-media/team_server_json.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

// An absolute https address with a host and no user name or password.
bool https_address(std::string_view url) {
  // The URL parser reads "https:///x" as the host "x"; a third slash is no host.
  const auto authority = url.find("://");
  if (authority == std::string_view::npos || url.substr(authority + 3).starts_with('/')) return false;
  auto u = novra::net::url_parse(url, novra::net::UrlSchemes::known);
  return u && u->scheme == "https" && !u->host.empty() && !u->has_user_info;
}

// The endings of installers a desktop starts: the Windows forms the studio
// lists, and the Linux ones (a shell installer, a self-extracting .run, an
// AppImage).
bool installer_file_name(std::string_view name) {
  // The lower bound of 5 lets "a.exe" through and stops a bare ".exe".
  if (name.size() < 5 || name.size() > 124) return false;
  // Lower case serves the ending only, so "Setup.EXE" can pass; the character check sees the name
  // as given.
  const std::string lower = core::ascii_lower(name);
  bool ending = false;
  for (std::string_view e : {".exe", ".msi", ".sh", ".run", ".appimage"}) ending = ending || lower.ends_with(e);
  return ending && catalog_name_chars(name);
}

}  // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference.
const std::vector<BuiltinTool>& builtin_tools() {
  static const std::vector<BuiltinTool> tools = {
      {"sagethumbs2k", "TGA / EXR thumbnails (SageThumbs 2K)",
       "Adds Windows File Explorer thumbnails for .tga and .exr (plus 300+ other formats). Free, open-source shell "
       "extension.",
       "2.5.0", "SageThumbs2K-Setup-2.5.0.exe",
       // Address and digest stay empty until the published installer's are
       // recorded: until then the install is refused before anything is fetched.
       {"", ""},
       "it is a Windows File Explorer extension and does not run on Linux"},
  };
  return tools;
}

void write_json(core::json::Writer& w, const ToolCatalogEntry& e) {
  w.begin_object()
      .member("name", e.name)
      .member("label", e.label)
      .member("description", e.description)
      .member("version", e.version)
      .member("canInstall", e.canInstall)
      .member_opt("reason", e.reason)
      .end_object();
}

namespace {

// Both halves are needed: an address without a valid digest counts as no pin.
bool pinned(const BuiltinTool& t) { return !t.installer.url.empty() && is_sha256_hex(core::ascii_lower(t.installer.sha256)); }

}  // namespace

// Tools without a grant are left out altogether, while granted ones that cannot install stay in
// the list with a reason. The order is that of `tools`.
std::vector<ToolCatalogEntry> tools_catalog(const std::set<std::string>& grants, const std::vector<BuiltinTool>& tools) {
  std::vector<ToolCatalogEntry> out;
  for (const BuiltinTool& t : tools) {
    if (!grants.contains("tools:install:" + t.name)) continue;
    ToolCatalogEntry e{t.name, t.label, t.description, t.version, true};
    // The system reason goes first, since adding a pin would not remove it: sagethumbs2k has a
    // not_here text and an empty pin, and shows the not_here text.
    if (t.not_here) e.reason = *t.not_here;
    else if (!pinned(t)) e.reason = "this build carries no pinned installer for it";
    e.canInstall = !e.reason;
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<ToolInstallResult, core::ApiError> tools_install_builtin(std::string_view name,
                                                                       const std::vector<BuiltinTool>& tools,
                                                                       const ProgressSend& progress,
                                                                       platform::Runtime& reaper,
                                                                       const ClientFactory& client) {
  for (const BuiltinTool& t : tools) {
    // Names must match exactly, and the first match decides: each path below it returns, so the
    // not-found error means that no entry had the name.
    if (t.name != name) continue;
    if (t.not_here)
      return std::unexpected(core::api_error_invalid_state(quoted_name(name) + " cannot be installed here: " + *t.not_here));
    if (!pinned(t))
      return std::unexpected(core::api_error_internal(quoted_name(name) + " has no pinned installer \xE2\x80\x94 refusing to install"));
    return tool_install_task(t.name, t.installer.url, t.installer.sha256, t.installer_file, {}, progress, reaper, client);
  }
  return std::unexpected(core::api_error_not_found(quoted_name(name) + " is not a known installable tool", std::nullopt));
}

std::expected<CatalogToolSpec, core::ApiError> catalog_tool_spec(std::string_view requested, const nlohmann::json& entry) {
  CatalogToolSpec tool{std::string(core::unicode_trim(catalog_text(entry, "name"))),
                       std::string(core::unicode_trim(catalog_text(entry, "url"))),
                       core::ascii_lower(core::unicode_trim(catalog_text(entry, "sha256"))),
                       std::string(core::unicode_trim(catalog_text(entry, "fileName")))};
  // The name and fileName become parts of a path, so they must pass before any use. One bad field
  // refuses the whole entry, and the error quotes the requested name because the entry's own may
  // be the bad one.
  if (!catalog_slug_is_valid(tool.name) || !https_address(tool.url) || !is_sha256_hex(tool.sha256) ||
      !installer_file_name(tool.fileName))
    return std::unexpected(core::api_error_invalid_argument(
        quoted_name(requested) + " in the studio tools list is malformed \xE2\x80\x94 refusing to install"));
  return tool;
}

std::expected<ToolInstallResult, core::ApiError> tools_install_catalog(const net::HttpClients& http, const core::ServerSession& session, std::string_view name,
                                                                       const ProgressSend& progress,
                                                                       platform::Runtime& reaper,
                                                                       const ClientFactory& client) {
  progress({"download", 0.0, "checking the studio tools list"});
  auto entry = TRY(studio_list_entry(http, session, "misc-catalog", name, "tools", "install from it"));
  auto tool = TRY(catalog_tool_spec(name, entry));
  // Each tool name has its own folder, so differently named tools can share a fileName without
  // overwriting each other.
  const fs::path dest = tool_installers_dir() / "catalog" / tool.name / tool.fileName;
  TRY(download_verify_launch_installer(tool.url, tool.sha256, dest, {}, progress, reaper, client));
  // An error in any step above has already returned through TRY, hence launched is true.
  return ToolInstallResult{true, tool.name, core::path_text(dest)};
}

}  // namespace novra::media
