#pragma once
// The discovery document agent-mcp-discovery.json: where local agents find
// the port and bearer token of each running instance's App MCP endpoint.
// Shared by every instance that uses the same folder; a lock file beside it
// is the only exclusion, and every change re-reads the document under it.
// The document is replaced through "<name>.tmp", made private to the current
// user before the tokens are written into it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "platform/process_alive.hpp"
#include "novra-mcp/mcp_error.hpp"

namespace novra::mcp {

struct DiscoveryUser {
  std::string username;
  std::string displayName;
  std::optional<std::string> email;

  bool operator==(const DiscoveryUser&) const = default;
};

struct DiscoveryEntry {
  std::uint32_t pid = 0;
  std::string buildType;
  std::string appVersion;
  std::uint16_t port = 0;
  std::string token;
  std::optional<DiscoveryUser> loggedInUser;
  std::string serverUrl;
  std::optional<std::string> session;
  std::optional<std::string> cloudUrl;
  std::string engineApi;
  std::uint64_t startedAt = 0;

  bool operator==(const DiscoveryEntry&) const = default;
};

struct DiscoveryDoc {
  std::uint32_t version = 0;
  std::vector<DiscoveryEntry> entries;

  bool operator==(const DiscoveryDoc&) const = default;
};

[[nodiscard]] core::json::Result<DiscoveryDoc> read_discovery_doc(core::json::ValueRef v);
void write_json(core::json::Writer& w, const DiscoveryUser& u);
void write_json(core::json::Writer& w, const DiscoveryEntry& e);
void write_json(core::json::Writer& w, const DiscoveryDoc& d);

std::filesystem::path discovery_lock_path(const std::filesystem::path& doc);
std::filesystem::path discovery_temp_path(const std::filesystem::path& doc);

// Missing, unreadable or unparsable: version 0 and no entries.
DiscoveryDoc discovery_read(const std::filesystem::path& doc);

// Deletes the lock file when it goes.
class DiscoveryLock {
 public:
  explicit DiscoveryLock(std::filesystem::path path) : path_(std::move(path)) {}
  DiscoveryLock(DiscoveryLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  DiscoveryLock& operator=(DiscoveryLock&&) = delete;
  DiscoveryLock(const DiscoveryLock&) = delete;
  ~DiscoveryLock();

 private:
  std::filesystem::path path_;
};

// Up to 50 attempts: a lock file last written more than 10 s ago is stale
// and removed; otherwise 100 ms between attempts.
[[nodiscard]] std::expected<DiscoveryLock, McpError> discovery_lock_acquire(const std::filesystem::path& lock);

// Makes a freshly created file readable and writable by the current user
// only, and checks the result.
[[nodiscard]] std::expected<void, McpError> restrict_file_to_current_user(const std::filesystem::path& path);

[[nodiscard]] std::expected<void, McpError> discovery_write(const std::filesystem::path& doc, const DiscoveryDoc& d);

// True while a process of that id exists (also one we may not signal).
void discovery_prune(DiscoveryDoc& d, const std::function<bool(std::uint32_t)>& alive = platform::process_alive);

[[nodiscard]] std::expected<void, McpError> discovery_create_folder(const std::filesystem::path& doc);

// Every entry of `pid` and of ended processes removed, written with version 1
// (a missing document is created empty).
[[nodiscard]] std::expected<void, McpError> discovery_remove_entry(const std::filesystem::path& doc, std::uint32_t pid);

}  // namespace novra::mcp
