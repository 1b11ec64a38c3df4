/*
 * Checks redaction in three ways: a table of hand-written inputs and results, a short run through
 * the registration rules, and a comparison with the same rules written for Python's re on
 * thousands of generated texts. The first test goes through the free log_redact; the other two use
 * Redactions objects of their own, so no installed log affects them. The comparison passes inputs
 * and answers through files in a scratch folder and needs a python3 it can run.
 */
#include "novra-log/log_redact.hpp"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/run_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::log {
namespace {

// One row of the table: name goes into the failure message, in is the text given and out the exact
// result expected.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(LogRedact, CredentialPatterns) {
  // Rows whose in and out are equal show what must stay untouched. In the "token" row my-id.1 is
  // the id, s3cr3t runs up to the quote, and the quote and x stay. After an accented letter Bearer
  // is no keyword, while after a currency sign or a no-break space it is, since neither is a
  // letter, number or underscore.
  const std::vector<Case> cases = {
      {"bearer", "Authorization: Bearer abc.DEF_~+/=-1 rest", "Authorization: Bearer [REDACTED] rest"},
      {"bearer lower case", "sent bearer xyz", "sent Bearer [REDACTED]"},
      {"bearer across white space", "BEARER \t\n tok", "Bearer [REDACTED]"},
      {"bearer needs a token", "Bearer !!!", "Bearer !!!"},
      {"bearer inside a word", "xBearer tok", "xBearer tok"},
      {"bearer after a non-ASCII letter", "\xc3\xa9" "Bearer tok", "\xc3\xa9" "Bearer tok"},
      {"bearer after a non-word character", "\xe2\x82\xac" "Bearer tok", "\xe2\x82\xac" "Bearer [REDACTED]"},
      {"bearer after a no-break space", "a\xc2\xa0" "bearer\xc2\xa0tok", "a\xc2\xa0" "Bearer [REDACTED]"},
      {"token", "Authorization: Token my-id.1:s3cr3t\"x", "Authorization: Token [REDACTED]\"x"},
      {"token stops at a quote", "token a:b'c", "Token [REDACTED]'c"},
      {"token needs a colon", "Token abc def", "Token abc def"},
      {"basic", "basic dXNlcjpwYXNz== and", "Basic [REDACTED] and"},
      {"two matches", "Bearer a Bearer b", "Bearer [REDACTED] Bearer [REDACTED]"},
      {"password member", R"({"password": "hunter2", "user":"x"})", R"({"password": "[REDACTED]", "user":"x"})"},
      {"mixed-case key kept", R"({"Password" :"a\"b\\"})", R"({"Password" :"[REDACTED]"})"},
      {"token secret members", R"("tokenSecret":"1","token_secret":  "2")",
       R"("tokenSecret":"[REDACTED]","token_secret":  "[REDACTED]")"},
      {"oauth members", R"({"access_token":"a.b","refresh_token" : "r1","id_token":"i","token_type":"bearer"})",
       R"({"access_token":"[REDACTED]","refresh_token" : "[REDACTED]","id_token":"[REDACTED]","token_type":"bearer"})"},
      {"client and key members", R"({"client_secret":"c","clientSecret":"c","apiKey":"k","API_KEY":"k","x":1})",
       R"({"client_secret":"[REDACTED]","clientSecret":"[REDACTED]","apiKey":"[REDACTED]","API_KEY":"[REDACTED]","x":1})"},
      {"camel and kebab members", R"("accessToken":"a","refresh-token":"r","secretKey":"s","private_key":"p","passwd":"w")",
       R"("accessToken":"[REDACTED]","refresh-token":"[REDACTED]","secretKey":"[REDACTED]","private_key":"[REDACTED]","passwd":"[REDACTED]")"},
      {"names that only contain a credential word", R"({"tokenCount":"3","keyName":"k","apiKeys":"x","myapiKey":"y"})",
       R"({"tokenCount":"3","keyName":"k","apiKeys":"x","myapiKey":"y"})"},
      {"password not a string", R"({"password": 12})", R"({"password": 12})"},
      {"nothing to do", "plain text", "plain text"},
  };
  // EXPECT lets the loop go on, so one run reports every row that fails.
  for (const Case& c : cases) EXPECT_EQ(log_redact(c.in), c.out) << c.name;
}

TEST(LogRedact, RegisteredSecrets) {
  Redactions redactions;
  const std::string eight = "eight123";
  const std::string token = "tok-1-0123456789";

  redactions.add("short77");  // 7 bytes: too short to be registered
  EXPECT_EQ(redactions.size(), 0u);
  EXPECT_EQ(redactions.apply("a short77 b"), "a short77 b");

  redactions.add(eight);
  redactions.add(eight);
  EXPECT_EQ(redactions.size(), 1u);
  EXPECT_EQ(redactions.apply(eight + "/" + eight + " and " + eight + "."), "[REDACTED]/[REDACTED] and [REDACTED].");

  // Secrets go first, so a registered token in a header leaves the pattern
  // nothing of its own to match but the marker.
  redactions.add(token);
  // The token becomes the marker first; [ is not among the characters a Bearer token may hold, so
  // the pattern does not match and the marker appears once.
  EXPECT_EQ(redactions.apply("Bearer " + token), "Bearer [REDACTED]");
  // Each log has its own: another knows none of these.
  EXPECT_EQ(Redactions().apply(eight), eight);
}

// The same redaction written with Python's re, on inputs built from pieces
// that exercise every pattern's edges.
constexpr const char* kPythonRedact = R"PY(
import json, re, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
pats = [
    (re.compile(r'(?i)\bBearer\s+[A-Za-z0-9._~+/=\-]+'), 'Bearer [REDACTED]'),
    (re.compile(r'(?i)\bToken\s+[A-Za-z0-9._\-]+:[^\s"\']+'), 'Token [REDACTED]'),
    (re.compile(r'(?i)\bBasic\s+[A-Za-z0-9+/=]+'), 'Basic [REDACTED]'),
    (re.compile(r'(?i)("(?:password|passwd|token[_-]?secret|access[_-]?token|refresh[_-]?token|id[_-]?token|'
                r'client[_-]?secret|api[_-]?key|secret[_-]?key|private[_-]?key)"\s*:\s*)"(?:[^"\\]|\\.)*"'),
     r'\g<1>"[REDACTED]"'),
]
out = []
for text in data["inputs"]:
    for s in data["secrets"]:
        text = text.replace(s, "[REDACTED]")
    for p, r in pats:
        text = p.sub(r, text)
    out.append(text)
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
)PY";

TEST(LogRedact, AgreesWithPythonRe) {
  // Both are longer than kMinSecretBytes, so add keeps them and the script, which has no minimum,
  // works with the same list.
  const std::vector<std::string> secrets = {"s3cret-value", "another.secret.token"};
  Redactions redactions;
  for (const auto& s : secrets) redactions.add(s);
  // Near misses stand beside the real keywords: the underscore in _Token denies the word boundary,
  // "apikeys" is one letter too long for its pattern, and s3cret is only part of a registered
  // secret. Each piece is whole UTF-8, so every joined text is valid too and can be dumped as
  // JSON.
  const std::vector<std::string> pieces = {
      "Bearer", "bearer", "BEARER", "BeArEr", "Token", "token", "TOKEN", "Basic", "basic", "xBearer", "_Token",
      "\"password\"", "\"Password\"", "\"PASSWORD\"", "\"tokenSecret\"", "\"token_secret\"", "\"TokenSecret\"",
      "\"access_token\"", "\"refreshToken\"", "\"client-secret\"", "\"apiKey\"", "\"API_KEY\"", "\"apikeys\"",
      " ", "  ", "\t", "\n", "\r\n", "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\x0b", "\x1c",
      ":", ": ", "\"", "'", "\\", "\\\"", "\\\\", "abc", "XYZ", "x.y", "a-b", "a_b", "~", "+", "/", "=", "==",
      "-", "1", "42", "id:sec", "user:pass", "\xc3\xa9", "\xc3\x9f", "\xe4\xb8\xad", "\xe2\x82\xac", "\xd9\xa3",
      "!", "{", "}", ",", "s3cret-value", "s3cret", "another.secret.token", "secret", "[REDACTED]",
      // Whole openings of each pattern, so that every one of them fires often.
      "Token id.1:", "token a-b:", "TOKEN x_y:", "Bearer ", "basic ", "\"password\": \"", "\"Password\" :\"",
      "\"tokenSecret\":\"", "\"token_secret\" : \"", "\"password\":", ": \""};
  // A fixed seed repeats the same number sequence, so a difference found once can be found again.
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  std::vector<std::string> inputs;
  for (int i = 0; i < 6000; ++i) {
    std::string s;
    // The length is drawn once, in the loop's first clause; pieces are joined with nothing between
    // them, so keywords also end up inside longer words.
    for (int n = length(rng); n > 0; --n) s += pieces[piece(rng)];
    inputs.push_back(std::move(s));
  }

  novra::testing::ScratchDir dir;
  novra::testing::write_file(dir / "in.json", nlohmann::json{{"inputs", inputs}, {"secrets", secrets}}.dump());
  novra::testing::write_file(dir / "redact.py", kPythonRedact);
  platform::ProcessSpec desc;
  // The script reads its inputs from argv[1] and writes its answers to argv[2], so the order of
  // the two paths counts.
  desc.argv = {"python3", (dir / "redact.py").string(), (dir / "in.json").string(), (dir / "out.json").string()};
  auto run = platform::run_process(desc);
  // Failing to run the process and a script that ends in an error are told apart, and either one
  // stops the test before out.json is read.
  ASSERT_TRUE(run.has_value()) << run.error().text();
  ASSERT_TRUE(run->succeeded()) << run->stderr_bytes;
  auto expected = nlohmann::json::parse(novra::testing::read_file(dir / "out.json"));
  // Checked before the loop, which pairs inputs and answers by index.
  ASSERT_EQ(expected.size(), inputs.size());
  int shown = 0;
  int differ = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string ours = redactions.apply(inputs[i]);
    if (ours != expected[i].get<std::string>()) {
      ++differ;
      // Prints the first five differences in full and only counts the rest; dump shows control
      // characters as escapes.
      if (shown++ < 5) ADD_FAILURE() << "input: " << nlohmann::json(inputs[i]).dump() << "\nours:   "
                                     << nlohmann::json(ours).dump() << "\npython: " << expected[i].dump();
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace novra::log
