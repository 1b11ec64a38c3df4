#pragma once
// Running a script from the studio's scripts list on the team server: the
// list must be saved by a studio admin, the entry must be well formed, and
// every byte put on disk must match the digest the list states. The script
// is then opened in its own terminal window and left to run.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/server_session.hpp"
#include "novra-net/http_clients.hpp"
#include "novra-media/console_launch.hpp"

namespace novra::media {


inline constexpr std::size_t kInlineScriptLimit = 65536;
inline constexpr std::size_t kScriptFolderLimit = 50u * 1024 * 1024;

// ".sh" (run by /bin/sh) or ".py", compared without regard to ASCII case;
// the name is 4 to 124 bytes of letters, digits, blanks and ( ) + - . _,
// starting with a letter or digit and holding no "..".
std::optional<ScriptKind> script_file_kind(std::string_view file_name);
// 1 to 8 "/"-separated segments, the last one a script file name.
bool script_entry_path_is_valid(std::string_view entry);

struct ScriptFolder {
  std::string fileId;
  std::string entry;
};

struct ScriptSpec {
  std::string name;
  std::string fileName;
  std::string content;  // inline scripts
  std::optional<ScriptFolder> folder;
  std::string sha256;
  ScriptKind kind = ScriptKind::Shell;
};
// The malformed and integrity refusals of one catalog entry.
[[nodiscard]] std::expected<ScriptSpec, core::ApiError> script_spec(std::string_view requested, const nlohmann::json& entry);

struct ScriptRunResult {
  bool launched = true;
  std::string name;
  std::string path;
};
void write_json(core::json::Writer& w, const ScriptRunResult& r);

std::filesystem::path standalone_scripts_dir();

[[nodiscard]] std::expected<ScriptRunResult, core::ApiError> tools_run_script(const net::HttpClients& http, const core::ServerSession& session,
                                                                            std::string_view name,
                                                                            platform::Runtime& reaper);

}  // namespace novra::media
