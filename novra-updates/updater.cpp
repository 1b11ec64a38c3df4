/*
 * Carries an update from feed to installed files. build validates the settings once and later
 * calls lean on that; check fetches the feed and compares versions; download fetches the package
 * and returns it only if its signature verifies; install hands bytes to the package swap. Nothing
 * is kept between the calls, so the caller passes the Update from check to download and the bytes
 * from download to install.
 */
#include "novra-updates/updater.hpp"

#include "novra-core/base64.hpp"
#include "novra-core/text.hpp"
#include "novra-updates/install_swap.hpp"
#include "novra-updates/update_feed.hpp"
#include "novra-updates/version_order.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::updates {
namespace {


// The key file's text, from its Base64 form or as it stands.
std::string key_text(std::string_view configured) {
  std::string_view trimmed = core::unicode_trim(configured);
  if (trimmed.starts_with("untrusted comment:") || trimmed.find('\n') != std::string_view::npos)
    return std::string(trimmed);
  // A lone key line is Base64 as well, so decoding alone proves nothing; the decoded text must
  // also open like a key file.
  if (auto decoded = core::base64_decode(trimmed); decoded && decoded->starts_with("untrusted comment:"))
    return *decoded;
  return std::string(trimmed);  // the key line alone
}

bool http_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

std::expected<Updater, UpdateError> Updater::build(UpdaterSettings settings) {
  if (core::unicode_trim(settings.pubkey).empty()) return novra::fail<UpdateError>(std::string(kNoUpdateKey));
  auto key = plugins::parse_minisign_public_key(key_text(settings.pubkey));
  if (!key) return novra::fail<UpdateError>("the update key is invalid: " + key.error().text);
  if (settings.endpoints.empty()) return novra::fail<UpdateError>("the updater has no feed address");
  // Every address is checked, although check uses only the first.
  for (const auto& endpoint : settings.endpoints)
    if (!http_address(endpoint)) return novra::fail<UpdateError>("the feed address " + endpoint + " is not an HTTP(S) address");
  // Parsed only to refuse a bad version early; check parses the same text again.
  if (auto current = parse_release_version(settings.current_version); !current)
    return novra::fail<UpdateError>("the running version is unusable: " + current.error().message);
  return Updater(std::move(settings), *key);
}

std::expected<std::optional<Update>, UpdateError> Updater::check() const {
  // front() needs a non-empty list, which build made sure of.
  const std::string url = feed_address_for_build(settings_.endpoints.front());
  auto text = http_fetch(url, {.accept = "application/json", .timeout = std::chrono::seconds(30), .ca_file = settings_.ca_file});
  if (!text) return novra::fail<UpdateError>("cannot read the feed " + url + ": " + text.error().message);
  auto entry = TRY(parse_update_feed(*text));
  auto offered = parse_release_version(entry.version);
  if (!offered) return novra::fail<UpdateError>("the feed's " + offered.error().message);
  auto running = TRY(parse_release_version(settings_.current_version));
  // Equal counts as not newer, so the running version is not offered again.
  if (compare_versions(*offered, running) != std::strong_ordering::greater) return std::nullopt;
  return Update{entry.version, settings_.current_version, entry.notes, entry.pub_date, entry.url,
                entry.signature};
}

std::expected<std::string, UpdateError> Updater::download(const Update& update, const ChunkCallback& on_chunk) const {
  // Parsed before the fetch, so an unreadable signature costs no transfer.
  auto signature = plugins::parse_minisign_signature(update.signature);
  if (!signature) return novra::fail<UpdateError>("the update's signature is unreadable: " + signature.error().text);
  // This address belongs to the update, not the settings, so build could not check it.
  if (!http_address(update.url)) return novra::fail<UpdateError>("the package address " + update.url + " is not an HTTP(S) address");
  auto body = http_fetch(update.url, {.accept = "application/octet-stream", .on_chunk = on_chunk, .ca_file = settings_.ca_file});
  if (!body) return novra::fail(body.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body->data());
  // The signature covers the whole body, so on_chunk may already have reported bytes that are
  // refused here; progress does not mean acceptance.
  if (!plugins::minisign_verify(key_, *signature, {bytes, body->size()}, plugins::MinisignForms::prehashed_or_legacy))
    return novra::fail<UpdateError>("the signature does not match the package (or was not made with this build's key)");
  return body;
}

std::expected<void, UpdateError> Updater::install(std::span<const std::uint8_t> package) const {
  // A view of the same bytes, not a copy, so `package` must stay valid until install_package
  // returns.
  std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
  return install_package(bytes, settings_.install_dir, settings_.program_name);
}

}  // namespace novra::updates
