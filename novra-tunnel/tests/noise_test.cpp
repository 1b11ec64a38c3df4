// The handshake's primitives against published vectors and Python's
// implementations, and the handshake, cookie and replay rules between two
// ends of our own.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "novra-core/hex.hpp"
#include "novra-tunnel/noise/blake2s.hpp"
#include "novra-tunnel/noise/cookie.hpp"
#include "novra-tunnel/noise/handshake.hpp"
#include "novra-tunnel/noise/primitives.hpp"
#include "novra-tunnel/noise/replay_window.hpp"

namespace novra::tunnel::noise {
namespace {

// Byte i is (i * mul + 3) mod 256, the formula of `pat` in the Python programs below, so both
// sides build the same input without passing it across; pattern(3, 7) is 3, 10, 17. Change one
// only together with the other.
std::vector<std::uint8_t> pattern(std::size_t n, int mul) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * mul + 3) % 256);
  return v;
}

// Takes two digits at a time and drops an odd one at the end: "0a1" gives the single byte 0x0a. A
// pair such as "zz" makes std::stoi throw.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The copy is bounded by the text and not by the key, so h has to be exactly 64 hex digits.
Key32 key_of(std::string_view h) {
  Key32 k;
  auto b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

std::string hex(std::span<const std::uint8_t> b) { return core::hex_lower(b); }

// The shell gets the program between single quotes, so it must not contain one itself; the
// programs here use double quotes. Python's exit status is not looked at: a failed run shows as
// too few lines, which is why callers check the count before they index.
std::vector<std::string> python_lines(const std::string& program) {
  // unique_ptr runs pclose only on a pointer that is not null, so a failed popen just returns no
  // lines.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("python3 -c '" + program + "'").c_str(), "r"), ::pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Lengths on both sides of the 64-byte BLAKE2s block, and the empty input. The Python program
// repeats them, and the two lists must keep the same order.
constexpr std::size_t kLengths[] = {0, 1, 31, 63, 64, 65, 128, 1000};

TEST(Blake2s, MatchesTheRfcVectorAndPython) {
  const std::string abc = "abc";
  EXPECT_EQ(hex(blake2s_256({std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)})),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");

  // For each length: the plain hash, the 16-byte keyed MAC and the HMAC.
  auto lines = python_lines(
      "import hashlib, hmac\n"
      "pat = lambda n, m: bytes((i * m + 3) % 256 for i in range(n))\n"
      "for n in (0, 1, 31, 63, 64, 65, 128, 1000):\n"
      "    d = pat(n, 7)\n"
      "    print(hashlib.blake2s(d).hexdigest())\n"
      "    print(hashlib.blake2s(d, key=pat(32, 5), digest_size=16).hexdigest())\n"
      "    print(hmac.new(pat(32, 11), d, hashlib.blake2s).hexdigest())\n");
  // Eight lengths of three lines each make 24; with fewer, the indexing below would run past the
  // end.
  ASSERT_EQ(lines.size(), std::size(kLengths) * 3);
  for (std::size_t i = 0; i < std::size(kLengths); ++i) {
    auto d = pattern(kLengths[i], 7);
    EXPECT_EQ(hex(blake2s_256({d})), lines[3 * i]) << kLengths[i];
    EXPECT_EQ(hex(blake2s_mac(pattern(32, 5), d)), lines[3 * i + 1]) << kLengths[i];
    EXPECT_EQ(hex(hmac_blake2s(pattern(32, 11), {d})), lines[3 * i + 2]) << kLengths[i];
  }
  // Input given in parts hashes as the whole.
  auto d = pattern(200, 7);
  // Cut as 64 + 1 + 135 bytes: the first part ends exactly on a block boundary, and the second
  // leaves a block with one byte in it.
  EXPECT_EQ(blake2s_256({std::span(d).first(64), std::span(d).subspan(64, 1), std::span(d).subspan(65)}),
            blake2s_256({d}));
}

TEST(X25519, MatchesRfc7748) {
  ASSERT_TRUE(crypto_ready());
  // The private scalar comes first, the peer's public value second. The result is optional, hence
  // the assertion before it is dereferenced.
  auto out = x25519(key_of("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    key_of("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  Key32 alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key32 bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(public_key_of(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(public_key_of(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto shared = x25519(alice, public_key_of(bob));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // A low-order point gives the zero secret, which the handshake refuses.
  EXPECT_FALSE(x25519(alice, Key32{}));
}

TEST(Aead, SealsAsPythonWithTheCounterInTheNonce) {
  ASSERT_TRUE(crypto_ready());
  // WireGuard's nonce: four zero bytes and the little-endian counter.
  auto lines = python_lines(
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "pat = lambda n, m: bytes((i * m + 3) % 256 for i in range(n))\n"
      "a = ChaCha20Poly1305(pat(32, 13))\n"
      "for c in (0, 1, 0x0102030405060708, 2**64 - 1):\n"
      "    print(a.encrypt(bytes(4) + c.to_bytes(8, \"little\"), pat(100, 7), pat(20, 3)).hex())\n");
  // Same order as in the Python tuple. The third value has eight different bytes, so a wrong byte
  // order would show: in the nonce it reads 08 07 06 05 04 03 02 01. The last one sets every
  // counter bit.
  const std::uint64_t counters[] = {0, 1, 0x0102030405060708ULL, ~std::uint64_t(0)};
  ASSERT_EQ(lines.size(), std::size(counters));
  Key32 key;
  auto k = pattern(32, 13);
  std::copy(k.begin(), k.end(), key.begin());
  auto plain = pattern(100, 7), ad = pattern(20, 3);
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    // The tag follows the ciphertext, so 100 bytes of plaintext need 116 here.
    std::vector<std::uint8_t> sealed(plain.size() + kAeadTag);
    aead_seal(key, counters[i], plain, ad, sealed.data());
    EXPECT_EQ(hex(sealed), lines[i]) << i;
    std::vector<std::uint8_t> opened(plain.size());
    EXPECT_TRUE(aead_open(key, counters[i], sealed, ad, opened.data()));
    EXPECT_EQ(opened, plain);
    // One flipped ciphertext bit has to fail the tag check under the right key, counter and
    // associated data.
    sealed[5] ^= 1;
    EXPECT_FALSE(aead_open(key, counters[i], sealed, ad, opened.data()));
  }
}

// Fresh static keys for each test, `a` for the initiating end and `b` for the answering one. A
// test that wants another psk sets it before it builds the handshakes.
struct Pair {
  KeyPair a = generate_keypair(), b = generate_keypair();
  Key32 psk{};
};

TEST(Handshake, BothEndsDeriveTheSameTransportKeys) {
  ASSERT_TRUE(crypto_ready());
  Pair p;
  p.psk[0] = 9;
  Handshake initiator(p.a, p.b.pub, p.psk), responder(p.b, p.a.pub, p.psk);
  auto init = initiator.create_initiation(0x11223344, tai64n_now());
  auto sender = responder.consume_initiation(init);
  ASSERT_TRUE(sender);
  EXPECT_EQ(*sender, 0x11223344u);
  auto [response, resp_keys] = responder.create_response(0x55667788);
  auto init_keys = initiator.consume_response(response);
  ASSERT_TRUE(init_keys);
  // One end's sending key is the other's receiving key, and the two directions must not share a
  // key, since both count their nonces from the same start.
  EXPECT_EQ(init_keys->send, resp_keys.recv);
  EXPECT_EQ(init_keys->recv, resp_keys.send);
  EXPECT_NE(init_keys->send, init_keys->recv);
  EXPECT_EQ(init_keys->remote_index, 0x55667788u);
  EXPECT_EQ(resp_keys.remote_index, 0x11223344u);
  EXPECT_TRUE(init_keys->initiator);
  EXPECT_FALSE(resp_keys.initiator);
  // The response is good once: the handshake state is gone after it.
  EXPECT_FALSE(initiator.consume_response(response));
}

TEST(Handshake, RefusesWhatDoesNotAuthenticate) {
  ASSERT_TRUE(crypto_ready());
  Pair p;
  KeyPair stranger = generate_keypair();
  Key32 other_psk{};
  other_psk[31] = 1;
  {
    // Another preshared key: the responder cannot tell, the initiator can.
    Handshake initiator(p.a, p.b.pub, p.psk), responder(p.b, p.a.pub, other_psk);
    // The preshared key is mixed in only with the second message, so the initiation still opens
    // and the mismatch surfaces in the response.
    ASSERT_TRUE(responder.consume_initiation(initiator.create_initiation(1, tai64n_now())));
    EXPECT_FALSE(initiator.consume_response(responder.create_response(2).first));
  }
  {
    // An initiator whose static key the responder does not expect.
    Handshake initiator(stranger, p.b.pub, p.psk), responder(p.b, p.a.pub, p.psk);
    // The stranger knows p.b.pub, so the message is well formed; what fails is the static key
    // sealed inside it, which is not p.a.pub.
    EXPECT_FALSE(responder.consume_initiation(initiator.create_initiation(1, tai64n_now())));
  }
  {
    // A replayed initiation, and one with an older timestamp.
    Handshake initiator(p.a, p.b.pub, p.psk), responder(p.b, p.a.pub, p.psk);
    Timestamp early = tai64n_now(), late = early;
    // One second later: the seconds are the first eight bytes, big-endian,
    // so the carry has to run on (a last byte of 0xff rolled over to 0 and
    // made "late" the earlier one, one second in 256).
    for (int i = 7; i >= 0 && ++late[i] == 0; --i) {
    }
    // The later timestamp has to go first: it becomes the mark that the repeat merely equals and
    // `early` falls below. The other way round, both would be accepted.
    auto newer = initiator.create_initiation(1, late);
    ASSERT_TRUE(responder.consume_initiation(newer));
    EXPECT_FALSE(responder.consume_initiation(newer));
    EXPECT_FALSE(responder.consume_initiation(initiator.create_initiation(2, early)));
  }
  {
    // A response to another of our initiations, or tampered with.
    Handshake initiator(p.a, p.b.pub, p.psk), responder(p.b, p.a.pub, p.psk);
    ASSERT_TRUE(responder.consume_initiation(initiator.create_initiation(1, tai64n_now())));
    auto response = responder.create_response(2).first;
    auto tampered = response;
    // This field seals an empty payload, so it is all authentication tag.
    tampered[kRespEmpty] ^= 1;
    EXPECT_FALSE(initiator.consume_response(tampered));
    // The initiation went out with index 1, so a response addressed to 7 belongs to some other
    // handshake.
    store_le32(response.data() + kRespReceiver, 7);
    EXPECT_FALSE(initiator.consume_response(response));
  }
}

TEST(Cookie, AResponderUnderLoadIsAnsweredWithItsCookie) {
  ASSERT_TRUE(crypto_ready());
  Pair p;
  // One fixed time serves the whole test; expiry is reached by adding to it, not by waiting.
  auto now = Clock::now();
  CookieGenerator ours(p.b.pub);
  CookieChecker theirs(p.b.pub);
  Handshake initiator(p.a, p.b.pub, p.psk);
  std::vector<std::uint8_t> source = {10, 0, 0, 1, 0x1f, 0x90};

  auto msg = initiator.create_initiation(1, tai64n_now());
  // The MACs cover the message bytes before them, so they are added once the message is complete.
  ours.add_macs(msg, now);
  EXPECT_TRUE(theirs.mac1_valid(msg));
  EXPECT_FALSE(theirs.mac2_valid(msg, source, now)) << "no cookie yet";
  auto bad = msg;
  bad[kInitEphemeral] ^= 1;
  EXPECT_FALSE(theirs.mac1_valid(bad));

  // A cookie reply is bound to the mac1 of the message it answers, so `ours` can open it only
  // after add_macs has run on msg.
  auto reply = theirs.make_reply(msg, 1, source, now);
  EXPECT_TRUE(ours.consume_reply(reply, now));
  auto again = initiator.create_initiation(1, tai64n_now());
  ours.add_macs(again, now);
  EXPECT_TRUE(theirs.mac2_valid(again, source, now));
  EXPECT_FALSE(theirs.mac2_valid(again, std::vector<std::uint8_t>{10, 0, 0, 2, 0x1f, 0x90}, now))
      << "the cookie is bound to the sender's address";
  // The cookie expires after two minutes.
  auto later = initiator.create_initiation(1, tai64n_now());
  // Only the generator is told the later time. The checker is still asked at `now`, so the refusal
  // comes from the expired cookie being left out, not from the checker's own ageing.
  ours.add_macs(later, now + kCookieLifetime);
  EXPECT_FALSE(theirs.mac2_valid(later, source, now));
}

TEST(ReplayWindow, AcceptsEachCounterOnceWithinTheWindow) {
  struct Step {
    std::uint64_t counter;
    bool accepted;
  };
  // The window reaches 2047 below the highest counter accepted: after 10000, 7953 still passes and
  // 7952 is too old. In the sixth run the jump to 2660 puts the floor at 613, so 100 is refused,
  // while 2659, never seen, passes. The last run shows that the message limit refuses even new
  // counters.
  const std::vector<std::vector<Step>> runs = {
      {{0, true}, {0, false}, {1, true}, {1, false}},
      {{5, true}, {3, true}, {4, true}, {3, false}, {6, true}},
      {{2047, true}, {0, true}, {0, false}},
      {{2048, true}, {0, false}, {1, true}, {1, false}},
      {{10000, true}, {10000 - 2047, true}, {10000 - 2048, false}, {9999, true}},
      {{100, true}, {100 + 64 * 40, true}, {100, false}, {100 + 64 * 40 - 1, true}},
      {{kRejectAfterMessages - 1, true}, {kRejectAfterMessages, false}, {~std::uint64_t(0), false}},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    ReplayWindow w;
    for (const Step& s : runs[r]) EXPECT_EQ(w.accept(s.counter), s.accepted) << "run " << r << " counter " << s.counter;
  }
  // Out of order within the window, each once.
  ReplayWindow w;
  // The even counters bring the highest to 4998, then the odd ones from 2953 to 4999 fill the
  // gaps. The last loop starts at 2952, exactly the floor under 4999, so each refusal there is for
  // a repeat and not for age.
  for (std::uint64_t c = 0; c < 5000; c += 2) ASSERT_TRUE(w.accept(c));
  for (std::uint64_t c = 5000 - 2047; c < 5000; c += 2) ASSERT_TRUE(w.accept(c)) << c;
  for (std::uint64_t c = 5000 - 2048; c < 5000; ++c) ASSERT_FALSE(w.accept(c)) << c;
}

}  // namespace
}  // namespace novra::tunnel::noise
