#pragma once
// Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s as WireGuard uses it, for one peer,
// as initiator and as responder. The messages carry no MACs here; the
// CookieGenerator adds them and the CookieChecker checks them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "novra-tunnel/noise/blake2s.hpp"
#include "novra-tunnel/noise/messages.hpp"
#include "novra-tunnel/noise/primitives.hpp"

namespace novra::tunnel::noise {

using Timestamp = std::array<std::uint8_t, 12>;  // TAI64N

// TAI64N of the wall clock now: the responder keeps the newest one it saw
// and refuses older ones, so replayed initiations do nothing.
Timestamp tai64n_now();

// The transport keys a completed handshake yields.
struct SessionKeys {
  Key32 send{};
  Key32 recv{};
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
  bool initiator = false;
};

class Handshake {
 public:
  Handshake(const KeyPair& local, const Key32& remote_public, const Key32& preshared);

  // Initiator. The message's MACs are left zero.
  std::array<std::uint8_t, kInitiationSize> create_initiation(std::uint32_t local_index, const Timestamp& now);
  // The response to our latest initiation, or none when it does not belong
  // to it or does not authenticate.
  std::optional<SessionKeys> consume_response(std::span<const std::uint8_t> msg);

  // Responder. An initiation from our peer, with a timestamp newer than the
  // last one accepted; none otherwise. Its sender index is returned.
  std::optional<std::uint32_t> consume_initiation(std::span<const std::uint8_t> msg);
  // Answers the initiation consumed last. The message's MACs are left zero.
  std::pair<std::array<std::uint8_t, kResponseSize>, SessionKeys> create_response(std::uint32_t local_index);

  // Whether an initiation of ours waits for its response.
  bool initiation_pending() const { return state_ == State::InitiationSent; }
  std::uint32_t pending_index() const { return local_index_; }
  const Key32& remote_public() const { return remote_public_; }

 private:
  enum class State { None, InitiationSent, InitiationConsumed };
  void mix_hash(std::span<const std::uint8_t> data);
  void mix_key(std::span<const std::uint8_t> data);
  void clear();

  KeyPair local_;
  Key32 remote_public_;
  Key32 preshared_;
  std::optional<Key32> static_static_;  // DH(local static, remote static)
  Hash32 initial_hash_;                 // HASH(HASH(construction) || identifier || responder's public key), responder side
  Hash32 initial_chain_;                // HASH(construction)

  State state_ = State::None;
  Hash32 hash_{};
  Key32 chain_{};
  KeyPair ephemeral_{};
  Key32 remote_ephemeral_{};
  std::uint32_t local_index_ = 0;
  std::uint32_t remote_index_ = 0;
  Timestamp last_timestamp_{};
};

// KDF_n(key, input) of the WireGuard paper: n 32-byte outputs of HKDF over HMAC-BLAKE2s.
void kdf(const Key32& key, std::span<const std::uint8_t> input, std::span<Key32> out);

}  // namespace novra::tunnel::noise
