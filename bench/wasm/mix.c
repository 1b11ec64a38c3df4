// A CoreMark-style mix: linked-list walks and sorting, a small integer matrix,
// a byte-driven state machine and a CRC over the results.
#include <stdint.h>

#ifndef SCALE
#define SCALE 60
#endif

typedef struct Node {
  struct Node* next;
  int32_t value;
  int32_t index;
} Node;

static Node nodes[512];
static int16_t ma[32][32], mb[32][32];
static int32_t mc[32][32];
static uint8_t text[2048];

static uint16_t crc16(uint16_t crc, uint32_t v) {
  for (int i = 0; i < 32; ++i) {
    // The bit is read before the two shifts below, which discard the low bits of both v and crc.
    uint16_t bit = (uint16_t)((v ^ crc) & 1);
    v >>= 1;
    crc >>= 1;
    if (bit) crc ^= 0xA001;
  }
  return crc;
}

static Node* build_list(uint32_t seed) {
  for (int i = 0; i < 512; ++i) {
    seed = seed * 1103515245u + 12345u;
    nodes[i].value = (int32_t)(seed >> 16) & 0x7FFF;
    nodes[i].index = i;
    nodes[i].next = i + 1 < 512 ? &nodes[i + 1] : 0;
  }
  return &nodes[0];
}

// Merge sort on the list by value.
static Node* sort_list(Node* head) {
  // Works bottom-up without recursion or extra storage: each pass merges neighbouring runs of
  // insize nodes, then doubles insize. The 512 nodes take nine passes, the last merging two runs
  // of 256. The list must not be empty, as tail is dereferenced after a pass.
  int insize = 1;
  for (;;) {
    Node *p = head, *tail = 0;
    head = 0;
    int merges = 0;
    while (p) {
      ++merges;
      Node* q = p;
      int psize = 0;
      for (int i = 0; i < insize && q; ++i) {
        ++psize;
        q = q->next;
      }
      // The second run may be shorter than this at the end of the list, so the loop also tests q.
      int qsize = insize;
      while (psize > 0 || (qsize > 0 && q)) {
        Node* e;
        if (psize == 0) {
          e = q; q = q->next; --qsize;
        } else if (qsize == 0 || !q || p->value <= q->value) {
          // Equal values are taken from the first run, which keeps the sort stable; run() hashes
          // the index order, so ties affect its result.
          e = p; p = p->next; --psize;
        } else {
          e = q; q = q->next; --qsize;
        }
        if (tail) tail->next = e; else head = e;
        tail = e;
      }
      p = q;
    }
    // The last node may still point at a node now placed earlier, which would leave a cycle.
    tail->next = 0;
    if (merges <= 1) return head;
    insize *= 2;
  }
}

static int32_t matrix(int32_t k) {
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      ma[i][j] = (int16_t)((i * j + k) & 0xFF);
      mb[i][j] = (int16_t)((i + j * k) & 0xFF);
    }
  int32_t acc = 0;
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      int32_t s = 0;
      // Entries are at most 255, so the sum stays within 32 * 255 * 255 = 2,080,800 and fits an
      // int32_t.
      for (int x = 0; x < 32; ++x) s += ma[i][x] * mb[x][j];
      mc[i][j] = s;
      acc += s > 1000 ? s & 7 : s >> 2;
    }
  return acc;
}

static uint32_t state_machine(uint32_t seed) {
  for (int i = 0; i < 2048; ++i) {
    seed = seed * 1664525u + 1013904223u;
    static const char alphabet[] = "0123456789+-.eE, ";
    // The modulus is the number of characters before the terminating zero, so that zero is not
    // picked.
    text[i] = (uint8_t)alphabet[(seed >> 24) % 17];
  }
  uint32_t counts[5] = {0};
  // 0 starts a field, 1 reads integer or exponent digits, 2 needs a digit after a sign or an e, 3
  // reads a fraction, and 4 skips a bad field up to the next comma. "1.5e3," passes through 1, 3,
  // 3, 2, 1, 0.
  int state = 0;
  for (int i = 0; i < 2048; ++i) {
    uint8_t ch = text[i];
    switch (state) {
      case 0:
        state = (ch >= '0' && ch <= '9') ? 1 : (ch == '+' || ch == '-') ? 2 : 4;
        break;
      case 1:
        state = (ch >= '0' && ch <= '9') ? 1 : ch == '.' ? 3 : ch == ',' ? 0 : 4;
        break;
      case 2:
        state = (ch >= '0' && ch <= '9') ? 1 : 4;
        break;
      case 3:
        state = (ch >= '0' && ch <= '9') ? 3 : (ch == 'e' || ch == 'E') ? 2 : ch == ',' ? 0 : 4;
        break;
      default:
        state = ch == ',' ? 0 : 4;
        break;
    }
    counts[state]++;
  }
  return counts[0] ^ (counts[1] << 3) ^ (counts[3] << 7) ^ (counts[4] << 11);
}

uint32_t run(void) {
  uint16_t crc = 0;
  for (int iter = 0; iter < SCALE; ++iter) {
    Node* head = sort_list(build_list((uint32_t)iter * 7919u + 1));
    uint32_t walk = 0;
    for (Node* n = head; n; n = n->next) walk = walk * 31 + (uint32_t)n->index;
    crc = crc16(crc, walk);
    crc = crc16(crc, (uint32_t)matrix(iter));
    crc = crc16(crc, state_machine((uint32_t)iter));
  }
  return crc;
}

#ifdef NATIVE
#include <stdio.h>
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
