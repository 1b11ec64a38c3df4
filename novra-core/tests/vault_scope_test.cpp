/*
 * Checks vault scope names, path normalisation, hashed ids, channel packings and the Unicode
 * lower-casing and NFC functions beneath them. Fixed tables pin exact results, including the
 * wording of refusals. The last test generates names from a fixed seed, has python3 compute the
 * reference forms in a separate process, and compares them line by line, so it needs python3 and a
 * writable build directory.
 */
#include "novra-core/vault_scope.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "novra-core/unicode_text.hpp"

namespace novra::core {
namespace {

const std::string kDash = " \xE2\x80\x94 want 1-64 chars of [a-z0-9_-]";

TEST(VaultScopeParse, AcceptsAndRefuses) {
  // White space around the name is trimmed first, and what remains empty means main. Capitals are
  // refused, not lowered, and the limit lies between 64 and 65 characters. The message quotes the
  // trimmed name with quotes, backslashes, control characters and the invisible U+200B escaped,
  // while a printable letter such as é is shown as it is.
  struct Case {
    std::string name;
    std::optional<std::string> scope;  // none: refused with `message`
    std::string message;
  } cases[] = {
      {"", "main", ""},
      {"   ", "main", ""},
      {" main ", "main", ""},
      {"\xE3\x80\x80main\t", "main", ""},  // ideographic space and tab are Unicode white space
      {"my-chip_01", "my-chip_01", ""},
      {std::string(64, 'a'), std::string(64, 'a'), ""},
      {std::string(65, 'a'), std::nullopt, "invalid vault scope \"" + std::string(65, 'a') + "\"" + kDash},
      {" Main ", std::nullopt, "invalid vault scope \"Main\"" + kDash},
      {"com.example.chip", std::nullopt, "invalid vault scope \"com.example.chip\"" + kDash},
      {"a\\b", std::nullopt, "invalid vault scope \"a\\\\b\"" + kDash},
      {"a\"b", std::nullopt, "invalid vault scope \"a\\\"b\"" + kDash},
      {"a b", std::nullopt, "invalid vault scope \"a b\"" + kDash},
      {"a\nb\rc", std::nullopt, "invalid vault scope \"a\\nb\\rc\"" + kDash},
      {std::string("a\x01", 2), std::nullopt, "invalid vault scope \"a\\u{1}\"" + kDash},
      {"caf\xC3\xA9", std::nullopt, "invalid vault scope \"caf\xC3\xA9\"" + kDash},
      {"a\xE2\x80\x8B", std::nullopt, "invalid vault scope \"a\\u{200b}\"" + kDash},  // zero-width space (Cf)
  };
  for (const Case& c : cases) {
    auto got = vault_scope_parse(c.name);
    if (c.scope) {
      // ASSERT ends the test on a refusal, so the dereference below never meets an empty result.
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(*got, *c.scope);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text, c.message);
    }
  }
}

TEST(VaultIds, NormalisesPaths) {
  EXPECT_EQ(vault_normalize_path("Textures\\Wood\\Oak.png"), "Textures/Wood/Oak.png");
  // An e followed by combining U+0301 is composed into the single character é.
  EXPECT_EQ(vault_normalize_path("caf" "e\xCC\x81"), "caf\xC3\xA9");
  // Only separators and composition change. Doubled slashes, dot segments, letter case and outer
  // spaces stay, so such paths remain different.
  EXPECT_EQ(vault_normalize_path("//a/./b/../C//"), "//a/./b/../C//");
  EXPECT_EQ(vault_normalize_path(" x "), " x ");
}

TEST(VaultIds, FnvAndPlaceholderIds) {
  EXPECT_EQ(fnv1a64(std::string_view("\x01", 1)), 0xaf63bc4c8601b62cull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);  // published test vector
  // Hashing nothing returns the starting value of FNV-1a, which therefore appears unchanged in the
  // id.
  EXPECT_EQ(material_auto_id(""), "matauto:cbf29ce484222325");
  EXPECT_EQ(material_auto_id("a"), "matauto:af63dc4c8601ec8c");

  EXPECT_EQ(vault_path_id("Textures\\Oak.PNG", 1234), vault_path_id("textures/oak.png", 1234));
  // The sizes 1 and 256 are the bytes 01 00 and 00 01, so this pair tells whether more than the
  // lowest size byte is hashed.
  EXPECT_NE(vault_path_id("a.png", 1), vault_path_id("a.png", 256));
  // The empty path: the 0x01 separator, then eight little-endian size bytes.
  std::uint64_t h = 0xaf63bc4c8601b62cull;
  // The initializer list keeps the six zero bytes, which a string literal would lose at its first
  // NUL. Size 0x0102 gives 02 first, then 01.
  std::string size_bytes = {'\x02', '\x01', 0, 0, 0, 0, 0, 0};
  // Passing the earlier hash as the second argument continues it, so the result equals hashing the
  // separator and the size bytes in one run.
  h = fnv1a64(size_bytes, h);
  char expected[32];
  std::snprintf(expected, sizeof expected, "pv1:%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(vault_path_id("", 0x0102), expected);
  // NFC and full lower-casing before hashing.
  EXPECT_EQ(vault_path_id("CAF" "E\xCC\x81.png", 9), vault_path_id("caf\xC3\xA9.png", 9));
}

TEST(VaultIds, IdsKeepAllSixteenDigits) {
  // Search for inputs whose hash has leading zero nibbles; the id must keep them.
  int found = 0;
  for (int i = 0; i < 200000 && found < 3; ++i) {
    std::string key = "k" + std::to_string(i);
    // Shifting by 60 leaves the top four bits, the first hex digit. About one key in sixteen has 0
    // there, so the search ends early.
    if (fnv1a64(key) >> 60 != 0) continue;
    ++found;
    std::string id = material_auto_id(key);
    // The prefix matauto: takes 8 characters and the digits 16, so a dropped zero would make the
    // id shorter than 24. Position 8 is the first digit.
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(8, 1), "0") << id;
  }
  // Without this check the test would pass even if no key had reached the assertions in the loop.
  EXPECT_GT(found, 0);
  EXPECT_EQ(vault_path_id("x", 1).size(), 20u);
}

TEST(VaultIds, ChannelPackings) {
  ChannelPacking p = channel_packing("ao", "roughness", "metallic");
  EXPECT_EQ(p.r, "ao");
  EXPECT_EQ(p.g, "roughness");
  EXPECT_EQ(p.b, "metallic");
  EXPECT_FALSE(p.a);
  // The letters of a token name the contents of red, green and blue in turn: rma puts roughness in
  // red, metallic in green and ao in blue. Both o and a stand for ao. Tokens match by exact case,
  // and an order outside the known ones gives nothing.
  struct Case {
    std::string token;
    std::optional<ChannelPacking> packing;
  } cases[] = {{"orm", channel_packing("ao", "roughness", "metallic")},
               {"arm", channel_packing("ao", "roughness", "metallic")},
               {"rma", channel_packing("roughness", "metallic", "ao")},
               {"mra", channel_packing("metallic", "roughness", "ao")},
               {"ORM", std::nullopt},
               {"rom", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(channel_packing_for_token(c.token), c.packing) << c.token;
}

TEST(UnicodeText, KnownMappings) {
  // A capital sigma becomes the final form when a letter precedes it and none follows in the same
  // word. An apostrophe between is passed over, so it still counts as preceded by a letter; a
  // sigma alone has nothing before it and takes the ordinary form.
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"ABC", "abc"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                      // U+0130 expands
      {"\xCE\x9F\xCE\x94\xCE\xA3", "\xCE\xBF\xCE\xB4\xCF\x82"},      // ΟΔΣ -> οδς
      {"\xCE\xA3", "\xCF\x83"},                                       // lone sigma is not final
      {"\xCE\x91\xCE\xA3 \xCE\x91", "\xCE\xB1\xCF\x82 \xCE\xB1"},    // end of a word
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},      // inside a word
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},                     // apostrophe is case-ignorable
      {"STRASSE\xE1\xBA\x9E", "strasse\xC3\x9F"},                     // capital sharp s
      {std::string("A\xFF" "B", 3), std::string("a\xFF" "b", 3)},     // invalid byte kept
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.lower) << c.in;
}

// Python's unicodedata and str.lower are the reference for NFC and the full
// lower-case mapping; compare on generated names.
TEST(UnicodeText, MatchesPythonOnGeneratedNames) {
  // Sigma is listed three times so that it is drawn more often. No entry holds a tab or a line
  // feed, which the files exchanged with Python use as separators.
  const std::vector<std::string> pool = {
      "A", "b", "Z", "0", "_", "-", " ", ".", "'", ":", "\xC2\xB7", "/", "\\",
      "\xC3\x80", "\xC3\x89", "\xC3\x8E", "\xC3\xB5", "\xC3\x9C", "\xC3\x9F", "\xC3\x86", "\xC5\x92",  // À É Î õ Ü ß Æ Œ
      "\xCC\x81", "\xCC\x80", "\xCC\xA7", "\xCC\x88", "\xCD\x85",                                      // combining marks, U+0345
      "\xCE\x91", "\xCE\x92", "\xCE\xA3", "\xCE\xA3", "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xCE\x86", "\xCE\x90",
      "\xD0\x96", "\xD0\xA9", "\xD0\xAF", "\xD1\x91", "\xD4\xB1", "\xD5\xA2",                          // Cyrillic, Armenian
      "\xC4\xB0", "\xC7\x85", "\xEF\xAC\x83", "\xE2\x84\xA6", "\xE2\x84\xAB",                          // İ ǅ ﬃ Ω Å
      "\xE1\x84\x80", "\xE1\x85\xA1", "\xED\x95\x9C", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80",              // jamo, Hangul, CJK, emoji
      "\xC2\xAA", "\xE2\x85\xAB", "\xE2\x92\xB6", "\xCA\xB0", "\xE2\x80\x99", "\xE2\x80\x8D",          // ª Ⅻ Ⓐ ʰ ’ ZWJ
  };
  // The standard fixes the sequence of mt19937 for a given seed, and the plain remainder avoids
  // library distributions, whose results may differ, so each run tests the same names.
  std::mt19937 rng(20261221);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    int len = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < len; ++k) name += pool[rng() % pool.size()];
    names.push_back(name);
  }
  std::string dir = std::string(NOVRA_BINARY_DIR) + "/test-tmp";
  // The process id keeps test processes that run at the same time from writing to the same file.
  std::string in_path = dir + "/unicode-names-" + std::to_string(::getpid()) + ".txt";
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    // The inner block closes the stream, so the names are written out before Python opens the
    // file.
    std::ofstream out(in_path, std::ios::binary);
    for (const std::string& n : names) out << n << '\n';
  }
  // Each output line has three tab-separated parts: the NFC form, the lower-cased original, and
  // the key made by composing, turning backslashes into slashes and then lowering. Four
  // backslashes here become two in the script, which Python reads as one.
  std::string script =
      "import sys,unicodedata\n"
      "for line in open(sys.argv[1],encoding='utf-8',newline='\\n'):\n"
      "  n=line[:-1]\n"
      "  c=unicodedata.normalize('NFC',n)\n"
      "  sys.stdout.buffer.write((c+'\\t'+n.lower()+'\\t'+c.replace('\\\\','/').lower()+'\\n').encode('utf-8'))\n";
  std::string py_path = in_path + ".py";
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run.
  std::ofstream(py_path) << script;
  FILE* p = ::popen(("python3 '" + py_path + "' '" + in_path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // pclose waits for the process and returns its status; a missing interpreter or a Python error
  // gives a non-zero value and stops the test.
  ASSERT_EQ(::pclose(p), 0);
  std::remove(in_path.c_str());
  std::remove(py_path.c_str());

  std::istringstream lines(output);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(lines, line)) {
    // Output lines are paired with names by position, so an extra line must stop the test before
    // it indexes past the end.
    ASSERT_LT(i, names.size());
    auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    std::string nfc = line.substr(0, t1), lower = line.substr(t1 + 1, t2 - t1 - 1), key = line.substr(t2 + 1);
    const std::string& n = names[i++];
    if (nfc_normalize(n) != nfc || unicode_lower(n) != lower || unicode_lower(vault_normalize_path(n)) != key) {
      ++mismatches;
      ADD_FAILURE() << "name " << n << ": nfc " << nfc_normalize(n) << " / " << nfc << ", lower " << unicode_lower(n)
                    << " / " << lower;
      // Stops after the eleventh mismatch so that one wrong rule does not report thousands of
      // names.
      if (mismatches > 10) break;
    }
  }
  // Catches output that ends early, since names without an output line are never compared in the
  // loop.
  EXPECT_EQ(i, names.size());
}

}  // namespace
}  // namespace novra::core
