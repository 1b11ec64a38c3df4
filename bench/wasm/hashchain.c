// A chain of SHA-256 digests, each the hash of the last digest and a counter,
// in the usual shape of a C implementation: a context with its block
// buffer, bytes fed one at a time, the padding through memset and memcpy.
// Built against wasi-libc; every unit of SCALE is 10,000 links, 20,000
// compressions.
#include <stdint.h>
#include <string.h>

#ifndef SCALE
#define SCALE 10
#endif

typedef struct {
  uint8_t data[64];
  uint32_t datalen;
  uint64_t bitlen;
  uint32_t state[8];
} sha256_ctx;

#include "sha256_k.h"

#define ROTRIGHT(a, b) (((a) >> (b)) | ((a) << (32 - (b))))
#define CH(x, y, z) (((x) & (y)) ^ (~(x) & (z)))
#define MAJ(x, y, z) (((x) & (y)) ^ ((x) & (z)) ^ ((y) & (z)))
#define EP0(x) (ROTRIGHT(x, 2) ^ ROTRIGHT(x, 13) ^ ROTRIGHT(x, 22))
#define EP1(x) (ROTRIGHT(x, 6) ^ ROTRIGHT(x, 11) ^ ROTRIGHT(x, 25))
#define SIG0(x) (ROTRIGHT(x, 7) ^ ROTRIGHT(x, 18) ^ ((x) >> 3))
#define SIG1(x) (ROTRIGHT(x, 17) ^ ROTRIGHT(x, 19) ^ ((x) >> 10))

static void transform(sha256_ctx* ctx, const uint8_t data[]) {
  uint32_t a, b, c, d, e, f, g, h, i, j, t1, t2, m[64];
  for (i = 0, j = 0; i < 16; ++i, j += 4)
    m[i] = ((uint32_t)data[j] << 24) | ((uint32_t)data[j + 1] << 16) | ((uint32_t)data[j + 2] << 8) | data[j + 3];
  for (; i < 64; ++i) m[i] = SIG1(m[i - 2]) + m[i - 7] + SIG0(m[i - 15]) + m[i - 16];
  a = ctx->state[0];
  b = ctx->state[1];
  c = ctx->state[2];
  d = ctx->state[3];
  e = ctx->state[4];
  f = ctx->state[5];
  g = ctx->state[6];
  h = ctx->state[7];
  for (i = 0; i < 64; ++i) {
    t1 = h + EP1(e) + CH(e, f, g) + k[i] + m[i];
    t2 = EP0(a) + MAJ(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
  ctx->state[5] += f;
  ctx->state[6] += g;
  ctx->state[7] += h;
}

static void sha256_init(sha256_ctx* ctx) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  ctx->datalen = 0;
  ctx->bitlen = 0;
  memcpy(ctx->state, iv, sizeof iv);
}

static void sha256_update(sha256_ctx* ctx, const uint8_t data[], size_t len) {
  for (size_t i = 0; i < len; ++i) {
    ctx->data[ctx->datalen] = data[i];
    ctx->datalen++;
    if (ctx->datalen == 64) {
      transform(ctx, ctx->data);
      ctx->bitlen += 512;
      ctx->datalen = 0;
    }
  }
}

static void sha256_final(sha256_ctx* ctx, uint8_t hash[32]) {
  uint32_t i = ctx->datalen;
  ctx->data[i++] = 0x80;
  if (ctx->datalen < 56) {
    memset(ctx->data + i, 0, 56 - i);
  } else {
    memset(ctx->data + i, 0, 64 - i);
    transform(ctx, ctx->data);
    memset(ctx->data, 0, 56);
  }
  ctx->bitlen += (uint64_t)ctx->datalen * 8;
  for (int b = 0; b < 8; ++b) ctx->data[63 - b] = (uint8_t)(ctx->bitlen >> (8 * b));
  transform(ctx, ctx->data);
  for (i = 0; i < 4; ++i)
    for (int w = 0; w < 8; ++w) hash[i + 4 * w] = (uint8_t)(ctx->state[w] >> (24 - i * 8));
}

uint32_t run(void) {
  // Each link hashes the last digest and a counter, 64 bytes: one block
  // of data and one of padding.
  uint8_t message[64];
  memset(message, 0x5a, sizeof message);
  sha256_ctx ctx;
  for (uint32_t n = 0; n < SCALE * 10000u; ++n) {
    memcpy(message + 32, &n, sizeof n);
    sha256_init(&ctx);
    sha256_update(&ctx, message, sizeof message);
    sha256_final(&ctx, message);
  }
  uint32_t acc = 0;
  for (int i = 0; i < 32; ++i) acc = acc * 31 + message[i];
  return acc;
}

#ifdef NATIVE
#include <stdio.h>
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
