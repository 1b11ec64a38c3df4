#pragma once
// What the App MCP server needs of the application around it: the sessions
// it acts for, HTTP clients, the log, the installed chips, the settings and
// the web interface. The server reaches the application through nothing else.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-mcp/mcp_error.hpp"
#include "novra-net/http_client.hpp"
#include "novra-plugins/registry.hpp"

namespace novra::mcp {

enum class McpLogLevel : std::uint8_t { info, warn, error };

struct TeamSession {
  std::string base_url;  // exactly as stored
  std::string token;
};

struct CloudUser {
  std::string user_id;
  std::optional<std::string> email;
};

// A reply of the cloud read whole.
struct CloudAnswer {
  std::uint16_t status = 0;
  std::string body;
};

struct McpLogRecord {
  std::string level;  // "INFO", "WARN", ...
  std::uint64_t ts = 0;
  std::string module;
  std::string message;
};

// Whether a chip is switched on in the modules document.
using ChipActive = std::function<bool(std::string_view id)>;

class McpHost {
 public:
  virtual ~McpHost() = default;

  virtual std::optional<TeamSession> team_session() const = 0;
  // The signed-in cloud user; none when signed out or no cloud is wired.
  virtual std::optional<CloudUser> cloud_user() const = 0;
  // The cloud's base address; none when no cloud is wired.
  virtual std::optional<std::string> cloud_url() const = 0;
  // GET "user" on the cloud as the signed-in user, the session refreshed once
  // when the cloud refuses it. Blocks.
  [[nodiscard]] virtual std::expected<CloudAnswer, core::ApiError> cloud_user_record() = 0;
  // A client whose requests each end after `seconds`, routed as the
  // application routes its own.
  [[nodiscard]] virtual std::expected<net::HttpClient, core::ApiError> http_client(std::uint64_t seconds) = 0;

  virtual void log(McpLogLevel level, std::string_view message) = 0;
  // Registers a secret that no log line may show.
  virtual void redact_register(std::string_view secret) = 0;
  virtual std::string redact(std::string_view text) = 0;
  // The newest min(n, held) records, oldest first.
  virtual std::vector<McpLogRecord> recent_logs(std::size_t n) = 0;

  // Runs `f` with the installed chips and their switches, under the
  // application's locks; `f` only reads.
  virtual void read_chips(const std::function<void(const plugins::InstalledList&, const ChipActive&)>& f) = 0;

  [[nodiscard]] virtual std::expected<nlohmann::json, McpError> read_settings() = 0;
  // Applies the patch as the settings command does, on the main thread.
  [[nodiscard]] virtual std::expected<nlohmann::json, McpError> update_settings(const nlohmann::json& patch) = 0;

  // Events to the web interface.
  virtual void open_surface(const std::string& surface) = 0;
  virtual void bridge_request(const std::string& request_id, std::string_view op, nlohmann::json payload) = 0;
};

}  // namespace novra::mcp
