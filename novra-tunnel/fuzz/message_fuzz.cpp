// libFuzzer target: the bytes a network or a local process can hand the
// helper. The first byte picks the reader: WireGuard messages as a responder
// and as an initiator waiting for its response, cookie replies, the DNS
// answers of the tunnel's lookups, and the lines of the control and data
// channels.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "novra-tunnel/noise/cookie.hpp"
#include "novra-tunnel/noise/handshake.hpp"
#include "novra-tunnel/noise/messages.hpp"
#include "novra-tunnel/noise/replay_window.hpp"
#include "novra-tunnel/stack/dns_message.hpp"
#include "novra-tunnel/wire/dial_messages.hpp"
#include "novra-tunnel/wire/helper_request.hpp"
#include "novra-tunnel/wire/helper_response.hpp"

namespace {

using namespace novra::tunnel;

// Both key pairs are built from fixed bytes, 1 to 32 for ours and 200 down to 169 for theirs, so a
// stored input meets the same two static identities in each run.
struct Ends {
  noise::KeyPair ours, theirs;
  Ends() {
    (void)noise::crypto_ready();
    for (int i = 0; i < 32; ++i) {
      ours.priv[i] = std::uint8_t(i + 1);
      theirs.priv[i] = std::uint8_t(200 - i);
    }
    ours.pub = noise::public_key_of(ours.priv);
    theirs.pub = noise::public_key_of(theirs.priv);
  }
};

void wireguard_message(std::span<const std::uint8_t> msg) {
  // Built on the first call and then shared read-only, which saves deriving the public keys again
  // for each input.
  static const Ends ends;
  noise::Key32 psk{};
  auto type = noise::message_type(msg);
  // The mac1 check runs before the type is looked at, so messages of unknown type reach it too.
  // Those under 32 bytes are replaced by an empty span.
  noise::CookieChecker checker(ends.ours.pub);
  (void)checker.mac1_valid(msg.size() >= 32 ? msg : std::span<const std::uint8_t>());
  if (!type) return;
  switch (*type) {
    case noise::MessageType::Initiation: {
      // A new responder for each input keeps one message from influencing the next. A response is
      // created only after the initiation was accepted.
      noise::Handshake responder(ends.ours, ends.theirs.pub, psk);
      if (responder.consume_initiation(msg)) (void)responder.create_response(1);
      break;
    }
    case noise::MessageType::Response: {
      noise::Handshake initiator(ends.ours, ends.theirs.pub, psk);
      // Takes the initiator's own index from the message's receiver field, so the response is
      // addressed to this handshake and is not turned away for a wrong index.
      auto init = initiator.create_initiation(noise::load_le32(msg.data() + noise::kRespReceiver), noise::tai64n_now());
      (void)init;
      (void)initiator.consume_response(msg);
      break;
    }
    case noise::MessageType::CookieReply: {
      noise::CookieGenerator generator(ends.theirs.pub);
      std::array<std::uint8_t, noise::kInitiationSize> sent{};
      // A cookie reply is bound to the mac1 of a message sent earlier, so one has to be stamped
      // before the reply is consumed.
      generator.add_macs(sent, noise::Clock::now());
      (void)generator.consume_reply(msg, noise::Clock::now());
      break;
    }
    case noise::MessageType::Transport: {
      noise::ReplayWindow window;
      // Tries a counter, its predecessor and then the first again as a replay. For counter 0 the
      // predecessor wraps to 2^64 - 1, the far end of the range.
      std::uint64_t counter = noise::load_le64(msg.data() + noise::kTransportCounter);
      (void)window.accept(counter);
      (void)window.accept(counter - 1);
      (void)window.accept(counter);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to pick a reader with.
  if (size == 0) return 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 6) {
    case 0: wireguard_message(rest); break;
    // The expected id is read from the answer's own first two bytes, high byte first, so the id
    // matches and parsing goes on to the records. The parity of the size picks the record type.
    case 1: (void)stack::parse_answer(rest, rest.size() >= 2 ? std::uint16_t(rest[0] << 8 | rest[1]) : 0,
                                      size % 2 ? stack::RecordType::A : stack::RecordType::AAAA);
      break;
    case 2:
      // Encoding what was just decoded runs the encoder on values the decoder accepts; the two
      // texts are not compared. The other channel messages below work the same way.
      if (auto r = wire::decode_helper_request(text)) (void)wire::encode_helper_request(*r);
      break;
    case 3:
      if (auto r = wire::decode_helper_response(text)) (void)wire::encode_helper_response(*r);
      break;
    case 4:
      if (auto r = wire::decode_dial_request(text)) (void)wire::encode_dial_request(*r);
      break;
    case 5:
      if (auto r = wire::decode_dial_reply(text)) (void)wire::encode_dial_reply(*r);
      break;
  }
  return 0;
}
