#pragma once
// The update feed, latest.json:
//   {"version": "0.3.5", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// `notes` and `pub_date` may be left out; other members are ignored. The
// signature is the text of the package's minisign signature file, or that
// text in Base64.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-updates/update_error.hpp"

namespace novra::updates {

// The key of this build's entry in `platforms`.
inline constexpr std::string_view kFeedTarget = "linux-x86_64";

struct FeedEntry {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the signature file's text
};

[[nodiscard]] std::expected<FeedEntry, UpdateError> parse_update_feed(std::string_view text,
                                                                     std::string_view target = kFeedTarget);

// "{{target}}" and "{{arch}}" of a feed address filled in for this build.
std::string feed_address_for_build(std::string_view address);

}  // namespace novra::updates
