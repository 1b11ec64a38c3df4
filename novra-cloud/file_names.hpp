#pragma once
// Rules for names and object paths that many parts of the program share when
// they name, address and move files: file names given by a caller, the
// team server's chip-file address and its HTTP errors, cloud storage object
// paths of a company, and reserved device names. All of them are stateless;
// every refusal is invalidArgument with retryable false.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/name_rules.hpp"

namespace novra::cloud {

using core::valid_name_segment;

inline constexpr std::size_t kFileNameMaxBytes = 200;

// 1 to 200 bytes, not "." or "..", no "/" or "\", no control character
// (below U+0020, or U+007F to U+009F). Failure: "invalid <label> '<value>'".
[[nodiscard]] std::expected<void, core::ApiError> validate_file_name(std::string_view value, std::string_view label);

// "<base>/v1/plugin-files/<pluginId>/<collection>/<fileId>", each segment
// checked as a file name (in that order) and percent-encoded.
[[nodiscard]] std::expected<std::string, core::ApiError> plugin_file_url(std::string_view base, std::string_view plugin_id,
                                                           std::string_view collection, std::string_view file_id);

// A failed reply of the team server's chip-file API as the command error;
// `context` names the operation ("download", "upload", "set acl").
core::ApiError team_server_error_from_response(std::uint16_t status, std::string_view body, std::string_view context);

// "_" + name when the stem (before the first ".", trimmed) is a reserved
// device name such as CON or lpt1, in any letter case.
std::string escape_reserved_device_name(std::string_view name);

// The trimmed text as a canonical lower-case hyphenated UUID, when it is one
// (exactly 36 bytes after trimming).
std::optional<std::string> normalize_uuid(std::string_view text);
// The trimmed text lower-cased, when it is 64 hexadecimal digits.
std::optional<std::string> normalize_sha256_hex(std::string_view text);

struct CompanyFilePath {
  std::string path;  // canonical: company[/chip][/user]/hash
  std::string hash;
};

// Checks a stored object path against the company the caller acts for.
// `expected_chip`: none when the path holds no chip segment, "*" for any
// valid chip id, or the one chip id allowed.
[[nodiscard]] std::expected<CompanyFilePath, core::ApiError> parse_company_file_path(std::string_view company_id,
                                                                       std::optional<std::string_view> expected_chip,
                                                                       std::string_view path);

}  // namespace novra::cloud
