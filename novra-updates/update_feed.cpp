/*
 * Turns feed text into the entry for one target and fills in the placeholders of a feed address.
 * Members are checked one after another, and the first problem ends the parse with a message
 * naming it. The signature's content is not judged here: it is only unwrapped from Base64 where
 * that yields signature text, and parsed later by the updater.
 */
#include "novra-updates/update_feed.hpp"

#include <nlohmann/json.hpp>

#include "novra-core/base64.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"

namespace novra::updates {
namespace {

std::unexpected<UpdateError> feed_error(std::string text) { return std::unexpected(UpdateError{std::move(text)}); }

std::expected<std::optional<std::string>, UpdateError> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // An explicit null counts as left out. The outer result reports a wrong type, the inner optional
  // a missing member.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return feed_error(std::string("the feed's `") + key + "` is not text");
  return it->get<std::string>();
}

// The signature file's text, also when the feed carries it in Base64.
std::string signature_text(std::string value) {
  if (core::unicode_trim(value).starts_with("untrusted comment:")) return value;
  auto decoded = core::base64_decode(core::unicode_trim(value));
  if (!decoded) return value;
  std::string text = std::move(*decoded);
  // Base64 of something else is handed back as it came, so the later parser sees the feed's own
  // value.
  return text.starts_with("untrusted comment:") ? text : value;
}

}  // namespace

std::expected<FeedEntry, UpdateError> parse_update_feed(std::string_view text, std::string_view target) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return feed_error("the feed is not valid JSON");
  if (!doc.is_object()) return feed_error("the feed is not a JSON object");
  FeedEntry entry;
  auto version = TRY(optional_text(doc, "version"));
  if (!version) return feed_error("the feed has no `version`");
  entry.version = std::move(*version);
  auto notes = TRY(optional_text(doc, "notes"));
  entry.notes = std::move(notes);
  auto date = TRY(optional_text(doc, "pub_date"));
  entry.pub_date = std::move(date);
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return feed_error("the feed has no `platforms` object");
  auto it = platforms->find(std::string(target));
  if (it == platforms->end()) return feed_error("the feed has no entry for " + std::string(target));
  if (!it->is_object()) return feed_error("the feed's entry for " + std::string(target) + " is not an object");
  auto url = TRY(optional_text(*it, "url"));
  auto signature = TRY(optional_text(*it, "signature"));
  // Both members are read first, so a `signature` that is a number is reported ahead of a missing
  // `url`.
  if (!url || url->empty()) return feed_error("the feed's entry for " + std::string(target) + " has no `url`");
  if (!signature || signature->empty())
    return feed_error("the feed's entry for " + std::string(target) + " has no `signature`");
  entry.url = std::move(*url);
  entry.signature = signature_text(std::move(*signature));
  return entry;
}

std::string feed_address_for_build(std::string_view address) {
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    // Searching on after the inserted text keeps a replacement from being scanned again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  // "linux-x86_64" is cut at its first dash, index 5, into linux and x86_64.
  const auto dash = kFeedTarget.find('-');
  return replace_all(replace_all(std::string(address), "{{target}}", kFeedTarget.substr(0, dash)), "{{arch}}",
                     kFeedTarget.substr(dash + 1));
}

}  // namespace novra::updates
