#include "novra-tunnel/noise/blake2s.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace novra::tunnel::noise {

namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

Blake2s::Blake2s(std::size_t out_len, std::span<const std::uint8_t> key) : out_len_(out_len) {
  assert(out_len >= 1 && out_len <= 32 && key.size() <= 32);  // the parameter block has one byte for each
  h_ = kIv;
  h_[0] ^= 0x01010000u ^ (std::uint32_t(key.size()) << 8) ^ std::uint32_t(out_len);
  if (!key.empty()) {
    std::copy(key.begin(), key.end(), block_.begin());
    filled_ = 64;
  }
}

void Blake2s::compress(bool last) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block_.data() + 4 * i);
  std::uint32_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  if (last) v[14] = ~v[14];
  auto g = [&](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // A full block is compressed only once more input follows: the last one is flagged.
    if (filled_ == 64) {
      t_[0] += 64;
      if (t_[0] < 64) ++t_[1];
      compress(false);
      filled_ = 0;
    }
    std::size_t n = std::min(data.size(), 64 - filled_);
    std::memcpy(block_.data() + filled_, data.data(), n);
    filled_ += n;
    data = data.subspan(n);
  }
}

void Blake2s::finish(std::span<std::uint8_t> out) {
  assert(out.size() >= out_len_);
  t_[0] += std::uint32_t(filled_);
  if (t_[0] < filled_) ++t_[1];
  std::fill(block_.begin() + filled_, block_.end(), 0);
  compress(true);
  for (std::size_t i = 0; i < out_len_; ++i) out[i] = std::uint8_t(h_[i / 4] >> (8 * (i % 4)));
}

Hash32 blake2s_256(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Blake2s b;
  for (auto part : parts) b.update(part);
  Hash32 out;
  b.finish(out);
  return out;
}

Mac16 blake2s_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> input) {
  Blake2s b(16, key);
  b.update(input);
  Mac16 out;
  b.finish(out);
  return out;
}

Hash32 hmac_blake2s(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::array<std::uint8_t, 64> block{};
  if (key.size() > 64) {
    Hash32 k = blake2s_256({key});
    std::copy(k.begin(), k.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<std::uint8_t, 64> pad;
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Blake2s inner;
  inner.update(pad);
  for (auto part : parts) inner.update(part);
  Hash32 inner_hash;
  inner.finish(inner_hash);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  Blake2s outer;
  outer.update(pad);
  outer.update(inner_hash);
  Hash32 out;
  outer.finish(out);
  return out;
}

}  // namespace novra::tunnel::noise
