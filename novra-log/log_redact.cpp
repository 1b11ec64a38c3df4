/*
 * Replaces credentials in a text in two stages: first the registered secrets as exact substrings,
 * then four RE2 patterns, each working on the result of the one before. The secrets sit behind a
 * shared lock, while the pattern table is built once and shared by every Redactions object. A
 * replacement step copies the untouched stretches and the markers into a new string, so it does
 * not search its own markers again.
 */
#include "novra-log/log_redact.hpp"

#include "novra-core/unicode_text.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <re2/re2.h>
#include <utf8proc.h>

namespace novra::log {
namespace {

// Unicode white space, as the patterns' \s: the characters with the
// White_Space property plus the four information separators U+001C..U+001F.
#define NOVRA_SPACE                                                                              \
  "\\t\\n\\x0b\\x0c\\r \\x1c-\\x1f\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}" \
  "\\x{202f}\\x{205f}\\x{3000}"

struct Pattern {
  std::unique_ptr<RE2> re;
  bool word_start;           // the match must begin at a word boundary
  std::string_view replace;  // "\\1" stands for the first group
  // When set, group 1 is written out ahead of replace, which is how a member's key and colon
  // survive.
  bool keeps_group;
};

RE2::Options pattern_options() {
  RE2::Options o;
  o.set_case_sensitive(false);
  o.set_log_errors(false);
  return o;
}

// The leading \b of the first three patterns is checked by hand: RE2's \b
// knows only ASCII word characters.
std::vector<Pattern>& patterns() {
  // Built on first use, which C++ makes thread-safe, and never freed, so redaction still works
  // while other statics are being destroyed.
  static std::vector<Pattern>* all = [] {
    auto* p = new std::vector<Pattern>();
    p->reserve(4);
    p->push_back({std::make_unique<RE2>("Bearer[" NOVRA_SPACE "]+[A-Za-z0-9._~+/=\\-]+", pattern_options()), true,
                  "Bearer [REDACTED]", false});
    p->push_back({std::make_unique<RE2>("Token[" NOVRA_SPACE "]+[A-Za-z0-9._\\-]+:[^" NOVRA_SPACE "\"']+", pattern_options()), true,
                  "Token [REDACTED]", false});
    p->push_back({std::make_unique<RE2>("Basic[" NOVRA_SPACE "]+[A-Za-z0-9+/=]+", pattern_options()), true, "Basic [REDACTED]", false});
    // The value is read as escape pairs or single characters, so a quote after a backslash does
    // not end it early.
    p->push_back({std::make_unique<RE2>("(\"(?:password|passwd|token[_-]?secret|access[_-]?token|refresh[_-]?token|id[_-]?token|client[_-]?secret|"
                      "api[_-]?key|secret[_-]?key|private[_-]?key)\"[" NOVRA_SPACE "]*:[" NOVRA_SPACE
                      "]*)\"(?:[^\"\\\\]|\\\\.)*\"",
                      pattern_options()),
                  false, "\"[REDACTED]\"", true});
    return p;
  }();
  return *all;
}
#undef NOVRA_SPACE

// Letters, numbers (decimal, letter-like and other) and the underscore.
bool is_word_codepoint(std::int32_t c) { return c == '_' || (c >= 0 && core::unicode_is_alphanumeric(static_cast<char32_t>(c))); }

// Whether the character that ends just before `pos` is a word character.
bool word_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  // Steps back over UTF-8 continuation bytes, to four bytes at most: for C3 A9 before pos 2, start
  // goes from 1 to 0 and both bytes are decoded together.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  utf8proc_int32_t c = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                            static_cast<utf8proc_ssize_t>(pos - start), &c);
  if (n != static_cast<utf8proc_ssize_t>(pos - start)) return false;  // not one whole character
  return is_word_codepoint(c);
}

std::string apply_pattern(const Pattern& p, std::string text) {
  // input and groups point into text, so text must stay unchanged until the loop ends.
  re2::StringPiece input(text);
  re2::StringPiece groups[2];
  const int n_groups = p.keeps_group ? 2 : 1;
  std::string out;
  std::size_t copied = 0;  // text before this has been copied or replaced
  std::size_t search = 0;
  bool changed = false;
  while (search <= text.size() &&
         p.re->Match(input, search, text.size(), RE2::UNANCHORED, groups, n_groups)) {
    std::size_t begin = static_cast<std::size_t>(groups[0].data() - text.data());
    std::size_t end = begin + groups[0].size();
    if (p.word_start && word_before(text, begin)) {
      // One byte on, not past the match: in "xBearer Bearer tok" the refused match at 1 covers the
      // second Bearer, which is then found at 8 and redacted.
      search = begin + 1;
      continue;
    }
    if (!changed) out.reserve(text.size());
    changed = true;
    out.append(text, copied, begin - copied);
    if (p.keeps_group) out.append(groups[1].data(), groups[1].size());
    out.append(p.replace);
    copied = end;
    search = end > begin ? end : end + 1;
  }
  if (!changed) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// secret must not be empty, or copied would stop advancing and the loop would not end; the minimum
// length in Redactions::add sees to that.
void replace_all(std::string& text, std::string_view secret) {
  std::size_t at = text.find(secret);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (at != std::string::npos) {
    out.append(text, copied, at - copied);
    out.append("[REDACTED]");
    copied = at + secret.size();
    at = text.find(secret, copied);
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string Redactions::apply(std::string_view text) const {
  std::string out(text);
  {
    // Shared, so several threads can redact at once; released before the patterns, which do not
    // read secrets_.
    std::shared_lock lock(mutex_);
    for (const std::string& secret : secrets_) replace_all(out, secret);
  }
  for (const Pattern& p : patterns()) out = apply_pattern(p, std::move(out));
  return out;
}

void Redactions::add(std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return;
  // Taken before the search, so two threads adding the same secret cannot both append it.
  std::unique_lock lock(mutex_);
  for (const std::string& s : secrets_)
    if (s == secret) return;
  secrets_.emplace_back(secret);
}

std::size_t Redactions::size() const {
  std::shared_lock lock(mutex_);
  return secrets_.size();
}

}  // namespace novra::log
