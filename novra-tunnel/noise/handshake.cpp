/*
 * Runs both sides of the handshake over a running hash and chain key. Public keys and sealed
 * fields are mixed into the hash, DH results into the chain, and each seal takes the current hash
 * as associated data, so both ends must mix the same values in the same order. An initiator calls
 * create_initiation, then consume_response; a responder calls consume_initiation, then
 * create_response. Both roles share hash_, chain_ and state_, so accepting the peer's initiation
 * replaces a pending one of ours.
 */
#include "novra-tunnel/noise/handshake.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

namespace novra::tunnel::noise {

namespace {

// Both strings feed the starting hash, so a one-byte change here makes messages fail to open at a
// peer that keeps the old text.
constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Timestamp tai64n_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  // Less than a second is left after the subtraction, so the count stays below 1,000,000,000 and
  // fits the four bytes it gets.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  std::uint64_t tai = 0x400000000000000aULL + std::uint64_t(secs.count());
  Timestamp t;
  for (int i = 0; i < 8; ++i) t[i] = std::uint8_t(tai >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) t[8 + i] = std::uint8_t(std::uint32_t(nanos) >> (24 - 8 * i));
  return t;
}

// HKDF: prk = HMAC(key, input), then out[0] = HMAC(prk, 1), out[1] = HMAC(prk, out[0] || 2) and so
// on. The counter is one byte, which limits `out` to 255 keys; the callers here take one to three.
void kdf(const Key32& key, std::span<const std::uint8_t> input, std::span<Key32> out) {
  Hash32 prk = hmac_blake2s(key, {input});
  Hash32 previous{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint8_t counter = std::uint8_t(i + 1);
    previous = i == 0 ? hmac_blake2s(prk, {std::span(&counter, 1)})
                      : hmac_blake2s(prk, {previous, std::span(&counter, 1)});
    out[i] = previous;
  }
  // Whoever holds prk can recompute all the outputs.
  wipe(prk);
}

Handshake::Handshake(const KeyPair& local, const Key32& remote_public, const Key32& preshared)
    : local_(local), remote_public_(remote_public), preshared_(preshared) {
  // Neither static key changes, so this DH is done once here and reused by every initiation.
  static_static_ = x25519(local_.priv, remote_public_);
  initial_chain_ = blake2s_256({bytes(kConstruction)});
  // Stops short of the responder's public key: create_initiation adds the peer's,
  // consume_initiation adds our own.
  initial_hash_ = blake2s_256({initial_chain_, bytes(kIdentifier)});
}

void Handshake::mix_hash(std::span<const std::uint8_t> data) { hash_ = blake2s_256({hash_, data}); }

void Handshake::mix_key(std::span<const std::uint8_t> data) {
  Key32 out[1];
  kdf(chain_, data, out);
  chain_ = out[0];
}

// Leaves last_timestamp_ alone on purpose: resetting it would let an old initiation be accepted
// again.
void Handshake::clear() {
  state_ = State::None;
  wipe(hash_);
  wipe(chain_);
  wipe(ephemeral_.priv);
}

std::array<std::uint8_t, kInitiationSize> Handshake::create_initiation(std::uint32_t local_index,
                                                                       const Timestamp& now) {
  std::array<std::uint8_t, kInitiationSize> msg{};
  msg[0] = std::uint8_t(MessageType::Initiation);
  store_le32(msg.data() + kInitSender, local_index);

  chain_ = initial_chain_;
  hash_ = blake2s_256({initial_hash_, remote_public_});
  ephemeral_ = generate_keypair();
  std::memcpy(msg.data() + kInitEphemeral, ephemeral_.pub.data(), 32);
  mix_key(ephemeral_.pub);
  mix_hash(ephemeral_.pub);

  Key32 ck_k[2];
  auto es = x25519(ephemeral_.priv, remote_public_);
  kdf(chain_, es ? std::span<const std::uint8_t>(*es) : std::span<const std::uint8_t>(Key32{}), ck_k);
  chain_ = ck_k[0];
  // Sealed under the hash as it stands before this field is mixed in, which is also the hash the
  // responder opens it with. Counter 0 is enough because the key is derived for this one seal.
  aead_seal(ck_k[1], 0, local_.pub, hash_, msg.data() + kInitStatic);
  mix_hash(std::span(msg).subspan(kInitStatic, 48));

  kdf(chain_, static_static_ ? std::span<const std::uint8_t>(*static_static_) : std::span<const std::uint8_t>(Key32{}),
      ck_k);
  chain_ = ck_k[0];
  aead_seal(ck_k[1], 0, now, hash_, msg.data() + kInitTimestamp);
  // 28 bytes are the 12 of the timestamp and the 16 of the tag.
  mix_hash(std::span(msg).subspan(kInitTimestamp, 28));
  wipe(ck_k[1]);

  local_index_ = local_index;
  state_ = State::InitiationSent;
  return msg;
}

std::optional<SessionKeys> Handshake::consume_response(std::span<const std::uint8_t> msg) {
  if (state_ != State::InitiationSent || msg.size() != kResponseSize) return std::nullopt;
  if (load_le32(msg.data() + kRespReceiver) != local_index_) return std::nullopt;

  // Works on copies, so a response that fails to authenticate leaves the pending initiation intact
  // and the right one can still complete it.
  Hash32 hash = hash_;
  Key32 chain = chain_;
  auto mix_hash_local = [&](std::span<const std::uint8_t> d) { hash = blake2s_256({hash, d}); };
  auto mix_key_local = [&](std::span<const std::uint8_t> d) {
    Key32 o[1];
    kdf(chain, d, o);
    chain = o[0];
  };
  Key32 remote_ephemeral;
  std::memcpy(remote_ephemeral.data(), msg.data() + kRespEphemeral, 32);
  mix_key_local(remote_ephemeral);
  mix_hash_local(remote_ephemeral);
  auto ee = x25519(ephemeral_.priv, remote_ephemeral);
  auto se = x25519(local_.priv, remote_ephemeral);
  if (!ee || !se) return std::nullopt;
  mix_key_local(*ee);
  mix_key_local(*se);
  Key32 ctk[3];
  // The preshared key yields three values: the next chain, a value for the hash, and the key of
  // the empty seal.
  kdf(chain, preshared_, ctk);
  chain = ctk[0];
  mix_hash_local(ctk[1]);
  // The sealed field is a bare tag, so no plaintext is written; the array only supplies a valid
  // pointer.
  std::uint8_t empty[1];
  if (!aead_open(ctk[2], 0, msg.subspan(kRespEmpty, 16), hash, empty)) return std::nullopt;

  Key32 keys[2];
  kdf(chain, {}, keys);
  SessionKeys s{.send = keys[0],
                .recv = keys[1],
                .local_index = local_index_,
                .remote_index = load_le32(msg.data() + kRespSender),
                .initiator = true};
  // Also makes a second copy of the same response fail the state check at the top.
  clear();
  return s;
}

std::optional<std::uint32_t> Handshake::consume_initiation(std::span<const std::uint8_t> msg) {
  if (msg.size() != kInitiationSize) return std::nullopt;
  Hash32 hash = blake2s_256({initial_hash_, local_.pub});
  Key32 chain = initial_chain_;
  Key32 remote_ephemeral;
  std::memcpy(remote_ephemeral.data(), msg.data() + kInitEphemeral, 32);
  {
    Key32 o[1];
    kdf(chain, remote_ephemeral, o);
    chain = o[0];
  }
  hash = blake2s_256({hash, remote_ephemeral});
  auto es = x25519(local_.priv, remote_ephemeral);
  if (!es) return std::nullopt;
  Key32 ck_k[2];
  kdf(chain, *es, ck_k);
  chain = ck_k[0];
  Key32 remote_static;
  if (!aead_open(ck_k[1], 0, msg.subspan(kInitStatic, 48), hash, remote_static.data())) return std::nullopt;
  // The sender's static key is known only once it has been opened, so the check that it is our
  // peer comes here.
  if (!equal_bytes(remote_static, remote_public_) || !static_static_) return std::nullopt;
  hash = blake2s_256({hash, msg.subspan(kInitStatic, 48)});
  kdf(chain, *static_static_, ck_k);
  chain = ck_k[0];
  Timestamp ts;
  if (!aead_open(ck_k[1], 0, msg.subspan(kInitTimestamp, 28), hash, ts.data())) return std::nullopt;
  // Big-endian TAI64N compares as bytes.
  if (!std::lexicographical_compare(last_timestamp_.begin(), last_timestamp_.end(), ts.begin(), ts.end()))
    return std::nullopt;
  hash = blake2s_256({hash, msg.subspan(kInitTimestamp, 28)});

  // Members change only after both seals opened and the timestamp proved newer. Storing it earlier
  // would let a rejected message block the peer's next real initiation.
  last_timestamp_ = ts;
  hash_ = hash;
  chain_ = chain;
  remote_ephemeral_ = remote_ephemeral;
  remote_index_ = load_le32(msg.data() + kInitSender);
  state_ = State::InitiationConsumed;
  return remote_index_;
}

// Must follow a successful consume_initiation, which leaves the hash, chain, remote ephemeral and
// sender index used here.
std::pair<std::array<std::uint8_t, kResponseSize>, SessionKeys> Handshake::create_response(
    std::uint32_t local_index) {
  std::array<std::uint8_t, kResponseSize> msg{};
  msg[0] = std::uint8_t(MessageType::Response);
  store_le32(msg.data() + kRespSender, local_index);
  store_le32(msg.data() + kRespReceiver, remote_index_);
  ephemeral_ = generate_keypair();
  std::memcpy(msg.data() + kRespEphemeral, ephemeral_.pub.data(), 32);
  mix_key(ephemeral_.pub);
  mix_hash(ephemeral_.pub);
  auto ee = x25519(ephemeral_.priv, remote_ephemeral_);
  // Gives the same secret the initiator computes from its static private key and our ephemeral
  // public key.
  auto se = x25519(ephemeral_.priv, remote_public_);
  mix_key(ee ? std::span<const std::uint8_t>(*ee) : std::span<const std::uint8_t>(Key32{}));
  mix_key(se ? std::span<const std::uint8_t>(*se) : std::span<const std::uint8_t>(Key32{}));
  Key32 ctk[3];
  kdf(chain_, preshared_, ctk);
  chain_ = ctk[0];
  mix_hash(ctk[1]);
  aead_seal(ctk[2], 0, {}, hash_, msg.data() + kRespEmpty);
  mix_hash(std::span(msg).subspan(kRespEmpty, 16));
  Key32 keys[2];
  kdf(chain_, {}, keys);
  // Send and receive are swapped against consume_response, so keys[0] carries initiator to
  // responder on both ends.
  SessionKeys s{
      .send = keys[1], .recv = keys[0], .local_index = local_index, .remote_index = remote_index_, .initiator = false};
  clear();
  return {msg, s};
}

}  // namespace novra::tunnel::noise
