/*
 * Checks and normalises names, ids and object paths, and words the team server's HTTP failures as
 * errors. The normalising helpers return nothing when the text does not fit, and their callers
 * turn that into an error. parse_company_file_path builds on them: it splits a path, checks each
 * segment, and joins the normalised pieces into a new path. No function keeps state between calls.
 */
#include "novra-cloud/file_names.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text.hpp"
#include "novra-cloud/json_members.hpp"

namespace novra::cloud {

namespace {

core::ApiError invalid(std::string message) {
  return core::api_error_invalid_argument(message);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decodes one UTF-8 character at `i` (advancing it); an invalid byte decodes
// as itself, so that control checks never skip bytes.
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the reads below stay
  // inside it.
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  // The mask drops the length bits of the first byte: for C3 A9, C3 & 1F gives 3, and 3 << 6 | 29
  // gives U+00E9.
  char32_t c = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// Empty pieces are kept, so "a//b" gives three segments and an empty path gives one. The result
// therefore has at least one element, which parse_company_file_path relies on.
std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// The length limit counts bytes, while the character check works on decoded characters, so a
// control character written as two bytes is refused too.
std::expected<void, core::ApiError> validate_file_name(std::string_view value, std::string_view label) {
  bool ok = !value.empty() && value.size() <= kFileNameMaxBytes && value != "." && value != "..";
  for (std::size_t i = 0; ok && i < value.size();) {
    char32_t c = next_char(value, i);
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) ok = false;
  }
  if (ok) return {};
  return std::unexpected(invalid(fmt::format("invalid {} '{}'", label, value)));
}

std::expected<std::string, core::ApiError> plugin_file_url(std::string_view base, std::string_view plugin_id,
                                                           std::string_view collection, std::string_view file_id) {
  TRY(validate_file_name(plugin_id, "plugin id"));
  TRY(validate_file_name(collection, "collection"));
  TRY(validate_file_name(file_id, "fileId"));
  // Slashes at the end of the base are dropped so that the joined address does not hold a double
  // one.
  return fmt::format("{}/v1/plugin-files/{}/{}/{}", core::trim_trailing_slashes(base),
                     core::percent_encode(plugin_id), core::percent_encode(collection),
                     core::percent_encode(file_id));
}

// The server's own "error" text is preferred, with the start of the raw body as fallback. The
// replies for 401 and 413 use fixed wording and leave that text out.
core::ApiError team_server_error_from_response(std::uint16_t status, std::string_view body, std::string_view context) {
  std::string message;
  if (auto error = json_string_member(body, "error")) {
    message = *error;
  } else {
    std::size_t cut = 0;
    // next_char moves cut by whole characters, so at most 300 are kept without splitting a
    // well-formed one.
    for (std::size_t chars = 0; cut < body.size() && chars < 300; ++chars) next_char(body, cut);
    message = std::string(core::unicode_trim(body.substr(0, cut)));
  }
  switch (status) {
    case 400:
      return core::api_error_invalid_argument(fmt::format("{}: {}", context, message));
    case 401:
      return core::api_error_permission_denied(fmt::format("{}: not signed in or session expired", context));
    case 403:
      return core::api_error_permission_denied(fmt::format("{}: server refused \u2014 {}", context, message));
    case 404:
      return core::api_error_not_found(fmt::format("{}: no such file \u2014 {}", context, message));
    case 413:
      return core::api_error_invalid_argument(fmt::format("{}: file too large for the server (cap 512 MB)", context));
    case 507:
      return core::api_error_io(fmt::format("storage quota exceeded \u2014 {}", message));
    default:
      return core::api_error_internal(fmt::format("{}: server HTTP {}: {}", context, status, message));
  }
}

// Only the part before the first dot counts: "con.tar.gz" becomes "_con.tar.gz", while
// "console.txt" is returned unchanged.
std::string escape_reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kReserved = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  std::string stem = core::ascii_lower(core::unicode_trim(name.substr(0, name.find('.'))));
  for (std::string_view reserved : kReserved)
    if (stem == reserved) return "_" + std::string(name);
  return std::string(name);
}

// Checks length, hyphen places and hex digits only; version and variant digits are not examined.
std::optional<std::string> normalize_uuid(std::string_view text) {
  std::string_view t = core::unicode_trim(text);
  if (t.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? t[i] != '-' : !is_hex(t[i])) return std::nullopt;
  }
  return core::ascii_lower(t);
}

std::optional<std::string> normalize_sha256_hex(std::string_view text) {
  std::string t = core::ascii_lower(core::unicode_trim(text));
  if (t.size() != 64) return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return t;
}

// The shape is checked before the company, so a path with the wrong number of segments is a "bad
// file path" even when it belongs to another company.
std::expected<CompanyFilePath, core::ApiError> parse_company_file_path(std::string_view company_id,
                                                                       std::optional<std::string_view> expected_chip,
                                                                       std::string_view path) {
  auto company = normalize_uuid(company_id);
  if (!company) return std::unexpected(invalid("bad company id"));
  auto bad_path = [] { return std::unexpected(invalid("bad file path")); };

  std::vector<std::string_view> segments = split_slash(path);
  // Index of the first segment after the company and the optional chip. With a chip expected,
  // company/chip/hash leaves one segment, so there is no user; without one, company/user/hash
  // leaves two.
  std::size_t next = 1;
  std::optional<std::string_view> chip;
  if (expected_chip) {
    if (segments.size() < 2) return bad_path();
    chip = segments[1];
    next = 2;
  }
  // Cannot wrap below zero: there is at least one segment, and the chip branch has made sure of
  // two.
  std::size_t rest = segments.size() - next;
  if (rest != 1 && rest != 2) return bad_path();
  std::optional<std::string> user;
  if (rest == 2) {
    user = normalize_uuid(segments[next]);
    if (!user) return bad_path();
  }
  std::string_view hash_text = segments.back();

  auto first = normalize_uuid(segments[0]);
  if (!first || *first != *company) return std::unexpected(invalid("file path is not in this company"));
  if (chip && (!valid_name_segment(*chip) || (*expected_chip != "*" && *expected_chip != *chip))) return bad_path();
  auto hash = normalize_sha256_hex(hash_text);
  if (!hash) return bad_path();

  // Rebuilt from the normalised pieces, so upper-case digits or surrounding spaces in the ids and
  // hash do not lead to a second spelling of the same object.
  std::string canonical = *company;
  if (chip) canonical += "/" + std::string(*chip);
  if (user) canonical += "/" + *user;
  canonical += "/" + *hash;
  return CompanyFilePath{std::move(canonical), std::move(*hash)};
}

}  // namespace novra::cloud
