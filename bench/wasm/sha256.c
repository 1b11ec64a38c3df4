// SHA-256 over a pseudo-random buffer, repeated; freestanding so that it runs
// under interpreters without a system interface.
#include <stdint.h>

#ifndef SCALE
#define SCALE 24
#endif

static uint8_t buffer[1 << 16];

#include "sha256_k.h"

#define ROR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

// Folds one 64-byte block into h. The caller supplies the initial state and whole blocks; no
// padding or length is added here.
static void block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
  // Each later word depends on words up to 16 places back, so the schedule is filled in ascending
  // order.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = hh + (ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
    uint32_t t2 = (ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

uint32_t run(void) {
  // The seed must not be zero, because xorshift maps zero to itself and the buffer would be all
  // zeros.
  uint32_t x = 2463534242u;
  for (unsigned i = 0; i < sizeof buffer; ++i) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    buffer[i] = (uint8_t)x;
  }
  uint32_t acc = 0;
  for (int round = 0; round < SCALE; ++round) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The change stays in the buffer, so later rounds hash it too. Round 0 changes nothing, as it
    // XORs with 0; round 1 flips the low bit of byte 1. SCALE must not exceed the buffer size of
    // 65,536.
    buffer[round] ^= (uint8_t)round;
    for (unsigned off = 0; off < sizeof buffer; off += 64) block(h, buffer + off);
    acc ^= h[0] + h[7];
  }
  return acc;
}

#ifdef NATIVE
#include <stdio.h>
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
