#pragma once
// Redaction of log text. Every message passes here before it is kept, because
// kept records leave the process through the local MCP endpoint's diagnostics.
//
// First the registered secrets (cloud and server tokens, the endpoint's own
// token) are replaced by "[REDACTED]", in registration order; then four
// credential patterns, all case-insensitive, each replacing every
// non-overlapping match:
//   Bearer <token>            -> "Bearer [REDACTED]"
//   Token <id>:<secret>       -> "Token [REDACTED]"
//   Basic <base64>            -> "Basic [REDACTED]"
//   "password": "<string>"    -> the key, colon and blanks kept, value "[REDACTED]"
//                                (also the members that carry other credentials:
//                                passwd, tokenSecret, accessToken, refreshToken,
//                                idToken, clientSecret, apiKey, secretKey and
//                                privateKey, each camelCase, snake_case or
//                                kebab-case)
// White space and word boundaries follow Unicode (the word Bearer inside
// "éBearer" is not a keyword), so the patterns behave like the regular
// expressions the diagnostics consumers were written against.
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace novra::log {

inline constexpr std::size_t kMinSecretBytes = 8;

// The secrets of one log and the redaction with them.
class Redactions {
 public:
  // Secrets shorter than kMinSecretBytes are ignored (too likely to be
  // ordinary words); a secret already registered is not added twice. Entries
  // are never removed.
  void add(std::string_view secret);
  std::size_t size() const;
  std::string apply(std::string_view text) const;

 private:
  mutable std::shared_mutex mutex_;  // guards secrets_
  std::vector<std::string> secrets_;
};

// The same through the installed log (logging.hpp); with none installed a
// secret is dropped and only the patterns apply.
std::string log_redact(std::string_view text);
void log_redact_register(std::string_view secret);

}  // namespace novra::log
