#pragma once
// The signed-in cloud session and the one persistent form of it: the
// credential entry (service "com.pellam.quillmarsh/cloud", account
// "session") whose secret is compact JSON
//   {"access":…,"refresh":…,"expiry":<u64>,"user_id":…,"email":…|null}
// Reading takes the members in any order and ignores unknown ones; a repeated
// member, a wrong type, a negative or fractional expiry or trailing text make
// the entry unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-cloud/cloud_session_info.hpp"

namespace novra::cloud {

inline constexpr std::string_view kCloudCredentialService = "com.pellam.quillmarsh/cloud";
inline constexpr std::string_view kCloudCredentialAccount = "session";

struct CloudSession {
  std::string access;
  std::string refresh;
  std::string user_id;
  std::optional<std::string> email;
  std::uint64_t expiry = 0;  // seconds since 1970 UTC

  bool operator==(const CloudSession&) const = default;
};

[[nodiscard]] core::json::Result<CloudSession> read_cloud_session(core::json::ValueRef v);
// Members in the entry's order; a missing email is written as null.
void write_json(core::json::Writer& w, const CloudSession& s);
[[nodiscard]] std::expected<std::string, core::TextError> cloud_session_entry_text(const CloudSession& s);
[[nodiscard]] core::json::Result<CloudSession> parse_cloud_session_entry(std::string text);

CloudSessionInfo cloud_session_info(const std::optional<CloudSession>& session);

}  // namespace novra::cloud
