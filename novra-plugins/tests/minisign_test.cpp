/*
 * Checks signature parsing and verification against files made by the real minisign tool, so the
 * tests need minisign and base64 installed. The fixture makes two key pairs and one data file for
 * each test; sign() then runs the tool and returns the signature text, and key() parses a public
 * key. Most checks start from a signature that verifies and change one thing, so a refusal has one
 * cause.
 */
#include "novra-plugins/minisign.hpp"

#include <gtest/gtest.h>

#include "novra-plugins/package.hpp"
#include "novra-plugins/tests/tool_run.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::plugins {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
using testing::run_tool;

// The span borrows the string's bytes, so the string must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    make_key("a");
    make_key("b");
    write_file(dir_ / "data.chip", data_);
  }
  void make_key(const std::string& name) {
    // -W makes a key without a password, so the tool does not stop to ask for one.
    run_tool({"minisign", "-G", "-W", "-p", (dir_ / (name + ".pub")).string(), "-s", (dir_ / (name + ".key")).string()});
  }
  std::string sign(const std::string& key, bool legacy = false) {
    // Legacy signatures get a file name of their own, so both forms by one key can lie side by
    // side.
    auto sig = dir_ / (key + (legacy ? ".legacy" : "") + ".minisig");
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / (key + ".key")).string(), "-m", (dir_ / "data.chip").string(),
                                  "-x", sig.string(), "-t", "chip 1.0.0"};
    if (legacy) argv.push_back("-l");
    run_tool(argv);
    return read_file(sig);
  }
  // value() throws when the key does not parse, which fails the test at once.
  MinisignPublicKey key(const std::string& name) { return parse_minisign_public_key(read_file(dir_ / (name + ".pub"))).value(); }

  ScratchDir dir_;
  // The explicit length carries the data past the embedded zero byte; built from the literal
  // alone, the string would end after 14 bytes.
  std::string data_ = std::string("package bytes \x00\x01 and more", 24);
};

TEST_F(Minisign, AcceptsPrehashedSignaturesOfTheRightKeyOnly) {
  auto sig = parse_minisign_signature(sign("a"));
  ASSERT_TRUE(sig.has_value()) << fmt_install_error(sig.error());
  EXPECT_EQ(sig->trusted_comment, "chip 1.0.0");
  EXPECT_TRUE(minisign_verify(key("a"), *sig, as_bytes(data_)));
  EXPECT_FALSE(minisign_verify(key("b"), *sig, as_bytes(data_)));  // another key id
  std::string tampered = data_;
  tampered[3] ^= 1;
  EXPECT_FALSE(minisign_verify(key("a"), *sig, as_bytes(tampered)));
  // The signature over the data is untouched here; the refusal comes from the second signature,
  // which covers the comment.
  MinisignSignature comment_changed = *sig;
  comment_changed.trusted_comment = "chip 9.9.9";
  EXPECT_FALSE(minisign_verify(key("a"), comment_changed, as_bytes(data_)));
  // With the key id made equal, the id comparison passes, so the refusal has to come from the
  // Ed25519 check itself.
  MinisignPublicKey same_id_other_key = key("b");
  same_id_other_key.key_id = key("a").key_id;
  EXPECT_FALSE(minisign_verify(same_id_other_key, *sig, as_bytes(data_)));
}

TEST_F(Minisign, RefusesTheLegacyForm) {
  auto sig = parse_minisign_signature(sign("a", true));
  // A legacy signature parses well; it is minisign_verify, with its default forms, that turns it
  // down.
  ASSERT_TRUE(sig.has_value()) << fmt_install_error(sig.error());
  EXPECT_FALSE(minisign_verify(key("a"), *sig, as_bytes(data_)));
}

TEST_F(Minisign, UpdatesAdmitTheLegacyFormToo) {
  const auto both = MinisignForms::prehashed_or_legacy;
  std::string tampered = data_;
  tampered[0] ^= 1;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = parse_minisign_signature(sign("a", legacy));
    ASSERT_TRUE(sig.has_value()) << fmt_install_error(sig.error());
    EXPECT_TRUE(minisign_verify(key("a"), *sig, as_bytes(data_), both));
    EXPECT_FALSE(minisign_verify(key("b"), *sig, as_bytes(data_), both));
    EXPECT_FALSE(minisign_verify(key("a"), *sig, as_bytes(tampered), both));
    MinisignSignature comment_changed = *sig;
    comment_changed.trusted_comment += " changed";
    EXPECT_FALSE(minisign_verify(key("a"), comment_changed, as_bytes(data_), both));
    // The form is part of what is signed: a legacy signature relabelled as prehashed fails, and back.
    MinisignSignature relabelled = *sig;
    // The algorithm is two letters, "Ed" for legacy and "ED" for prehashed, so changing the second
    // one swaps the form.
    relabelled.algorithm[1] = legacy ? 'D' : 'd';
    EXPECT_FALSE(minisign_verify(key("a"), relabelled, as_bytes(data_), both));
  }
}

TEST_F(Minisign, KeysAndSignaturesTravelAsBase64Text) {
  std::string pub_text = read_file(dir_ / "a.pub");
  std::string wrapped = run_tool({"base64", "-w0"}, pub_text);
  // Blanks before and a newline after the Base64 text are tolerated.
  auto decoded = decode_base64_utf8("  " + wrapped + "\n");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(*decoded, pub_text);
  EXPECT_FALSE(decode_base64_utf8("not base64!").has_value());
  // Valid Base64, but the decoded bytes FF FE are not UTF-8.
  EXPECT_FALSE(decode_base64_utf8(run_tool({"base64", "-w0"}, "\xff\xfe")).has_value());
  // "AAAA" decodes to three bytes, far too few for a public key.
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nAAAA").has_value());
  EXPECT_FALSE(parse_minisign_signature("one line").has_value());
}

// A key or a signature that does not read says which of the two it was.
TEST_F(Minisign, RefusalsNameTheKeyOrTheSignature) {
  auto key = parse_minisign_public_key("untrusted comment: x\nAAAA");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind, InstallError::Kind::SigningKeyInvalid);
  EXPECT_EQ(fmt_install_error(key.error()), "chip signing key is invalid: not an Ed25519 minisign public key");
  auto signature = parse_minisign_signature("one line");
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error().kind, InstallError::Kind::SignatureUnreadable);
  EXPECT_EQ(fmt_install_error(signature.error()), "chip signature is unreadable: a minisign signature has four lines");
  std::string garbled_text = sign("a");
  // Overwrites the start of the second line, just after the first line break. The text keeps its
  // four lines, so the Base64 decoding is what fails and not the line count.
  garbled_text.replace(garbled_text.find('\n') + 1, 4, "!!!!");
  auto garbled = parse_minisign_signature(garbled_text);
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(fmt_install_error(garbled.error()), "chip signature is unreadable: invalid Base64 in the key or signature");
}

}  // namespace
}  // namespace novra::plugins
