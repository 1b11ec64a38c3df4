/*
 * Makes and compares the session token, reads cookies, prepares JSON and HTML text, and hands work
 * to the main loop. The text helpers keep no state, while the queue functions share main_queue and
 * main_ended under main_mutex. Work posted before end_main is queued and the loop is woken; work
 * posted after it is dropped.
 */
#include "shell/headless/core.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-core/hex.hpp"
#include "novra-core/text.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell::headless {

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return core::hex_lower(std::span<const std::uint8_t>(bytes));
}

bool same_secret(std::string_view a, std::string_view b) {
  // Lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (part.starts_with(' ')) part.remove_prefix(1);
    auto eq = part.find('=');
    // The first exact match wins, and only the first '=' splits: "a=1; novra_session=x=y" gives
    // "x=y".
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

std::string as_json(std::string text) {
  if (nlohmann::json::accept(text)) return text;
  // Invalid UTF-8 becomes the replacement character; the default handler would throw here.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_html_document(std::span<const std::uint8_t> body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 512));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  // Fourteen characters just hold "<!doctype html", the longer of the two prefixes.
  const std::string start = core::ascii_lower(text.substr(0, 14));
  return start.starts_with("<!doctype html") || start.starts_with("<html");
}

std::string insert_entry_script(std::string html, const std::string& script) {
  const std::string tag = "<script>" + script + "</script>";
  std::string lower = core::ascii_lower(html.substr(0, std::min<std::size_t>(html.size(), 4096)));
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto close = lower.find('>', head);
    // Offsets from the lowered copy must fit html too: in "<head><title>" the '>' is at 5, so the
    // tag goes in at 6.
    if (close != std::string::npos) return html.insert(close + 1, tag);
  }
  return tag + html;
}

void Core::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(main_mutex);
    // Once the loop has ended nothing would run it: `work` is dropped as
    // this returns, after the lock, and a caller waiting on it hears at once.
    if (main_ended) return;
    main_queue.push_back(std::move(work));
  }
  main_wake.notify_one();
}

void Core::end_main() {
  // Declared outside the lock's scope so the dropped work is destroyed after unlocking; a
  // destructor that calls post_main then cannot deadlock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(main_mutex);
    main_ended = true;
    dropped.swap(main_queue);
  }
}

}  // namespace novra::shell::headless
