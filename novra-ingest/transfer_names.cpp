/*
 * Builds and reads the names of transfer files. temp_transfer_path writes the owner's process id
 * into each name, temp_transfer_owner parses it back, and remove_ended_transfer_temps uses that to
 * delete what ended processes left, so the two name formats must change together. The sanitizers
 * walk the text one UTF-8 character at a time through next_char, so their limits count characters
 * and never split one.
 */
#include "novra-ingest/transfer_names.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "platform/private_files.hpp"
#include "platform/process_alive.hpp"
#include "novra-cloud/file_names.hpp"

namespace novra::ingest {
namespace {

// One character of UTF-8 text: its bytes and code point (a byte that starts
// no well-formed sequence counts as one character U+FFFD).
struct Char {
  // A view into the caller's text, valid only as long as that text.
  std::string_view bytes;
  char32_t code;
};

// Needs non-empty text. The lead byte gives its low bits and each later byte six more: C3 A9 is (3
// << 6) | 0x29 = 0xE9.
Char next_char(std::string_view text) {
  std::size_t n = core::utf8_sequence_length(text);
  // Takes one byte even when malformed, so the loops that call this always advance.
  if (n == 0) return {text.substr(0, 1), U'\uFFFD'};
  // Goes through unsigned char because a plain char may be negative from 0x80 up.
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  char32_t c = 0;
  switch (n) {
    case 1: c = b(0); break;
    case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  return {text.substr(0, n), c};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string_view last_path_segment(std::string_view text) {
  std::size_t cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

std::expected<std::filesystem::path, core::ApiError> temp_transfer_path(std::string_view tag,
                                                                        std::string_view suffix) {
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(core::api_error_io(root.error().text()));
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would put a minus sign in the name, and temp_transfer_owner would then
  // not recognise it.
  auto nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return *root / fmt::format("novra-sf-{}-{}-{}{}", tag, ::getpid(), nanos, suffix);
}

std::optional<std::uint32_t> temp_transfer_owner(std::string_view name) {
  constexpr std::string_view kPrefix = "novra-sf-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // "<tag>-<pid>-<nanos><suffix>": the tag holds no "-".
  const auto tag_end = name.find('-');
  if (tag_end == 0 || tag_end == std::string_view::npos) return std::nullopt;
  name.remove_prefix(tag_end + 1);
  std::uint32_t pid = 0;
  const auto [pid_end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // An id too large for 32 bits sets ec, so it yields no owner instead of a wrapped number.
  if (ec != std::errc() || pid == 0 || pid_end == name.data() + name.size() || *pid_end != '-') return std::nullopt;
  const char* nanos = pid_end + 1;
  if (nanos == name.data() + name.size() || *nanos < '0' || *nanos > '9') return std::nullopt;
  return pid;
}

std::size_t remove_ended_transfer_temps(const std::filesystem::path& root) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // Paths are collected first and removed afterwards, because it is unspecified whether a
  // directory iterator notices entries deleted during the walk.
  std::vector<std::filesystem::path> ended;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    auto owner = temp_transfer_owner(it->path().filename().native());
    if (!owner || *owner == self || platform::process_alive(*owner)) continue;
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) continue;
    ended.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& path : ended) {
    std::error_code gone;
    // On failure remove_all returns the largest uintmax_t, which is above 0, so the error code has
    // to be tested too. A result of 0 means the entry was already gone.
    if (std::filesystem::remove_all(path, gone) > 0 && !gone) ++removed;
  }
  return removed;
}

std::string sanitize_header_text(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t count = 0; !text.empty() && count < limit; ++count) {
    Char ch = next_char(text);
    text.remove_prefix(ch.bytes.size());
    out += ch.code >= 32 && ch.code <= 126 ? static_cast<char>(ch.code) : '_';
  }
  return out;
}

std::string sanitize_download_name(std::string_view name, std::string_view fallback) {
  std::string_view rest = last_path_segment(core::unicode_trim(name));
  std::string out;
  // The limit applies before the ends are stripped, so leading dots use up part of the 200.
  for (std::size_t count = 0; !rest.empty() && count < 200; ++count) {
    Char ch = next_char(rest);
    rest.remove_prefix(ch.bytes.size());
    static constexpr std::u32string_view kReserved = U"\"*/:<>?\\|";
    if (is_control(ch.code) || kReserved.find(ch.code) != std::u32string_view::npos) out += '-';
    else out += ch.bytes;
  }
  std::size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return std::string(fallback);
  out = out.substr(first, out.find_last_not_of(". ") - first + 1);
  // Comes last because stripping can uncover a device name: "..con" becomes "con" only in the step
  // above.
  return cloud::escape_reserved_device_name(out);
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
  constexpr std::string_view kTarGz = ".tar.gz";
  std::size_t cut = name.size();
  // Strictly longer, so that a name that is just ".tar.gz" falls through to its last dot and gives
  // ".tar (2).gz".
  if (name.size() > kTarGz.size() && core::ascii_lower(name.substr(name.size() - kTarGz.size())) == kTarGz)
    cut = name.size() - kTarGz.size();
  else if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
    cut = dot;
  return fmt::format("{} ({}){}", name.substr(0, cut), n, name.substr(cut));
}

std::filesystem::path free_path_in_folder(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  std::filesystem::path candidate = folder / std::string(name);
  // symlink_status looks at the link itself, so a dangling link still counts as taken.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  for (std::uint64_t n = 2;; ++n) {
    candidate = folder / numbered_name(name, n);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace novra::ingest
