/* Many allocations of mixed sizes, reallocs and frees, checked by content. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The fixed seed makes every run draw the same sequence. It must not be zero, since the shifts and
   xors would then yield zero forever. */
static uint32_t state = 12345;
static uint32_t next(void) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

struct node {
  struct node* next;
  size_t size;
  unsigned char* data;
};

int main(void) {
  enum { SLOTS = 4096 };
  static unsigned char* slot[SLOTS];
  static size_t size[SLOTS];
  unsigned long long checksum = 0;
  for (int round = 0; round < 60000; ++round) {
    int i = next() % SLOTS;
    /* The second draw happens only for an occupied slot. Adding or reordering draws changes all
       later rounds and the checksum. */
    if (slot[i] && next() % 4 == 0) {
      size_t n = 1 + next() % 5000;
      unsigned char* p = realloc(slot[i], n);
      if (!p) return 1;
      /* Fills only the part that grew: from 10 to 30 bytes it writes 10 to 29, and when shrinking
         it writes nothing. The older bytes must have survived realloc() for the checksum to match. */
      for (size_t k = size[i] < n ? size[i] : n; k < n; ++k) p[k] = (unsigned char)(k * 31 + i);
      slot[i] = p;
      size[i] = n;
    } else if (slot[i]) {
      for (size_t k = 0; k < size[i]; ++k) checksum = checksum * 1000003u + slot[i][k];
      free(slot[i]);
      slot[i] = NULL;
    } else {
      size_t n = (next() % 16 == 0) ? 1 + next() % 40000 : 1 + next() % 256;
      slot[i] = malloc(n);
      if (!slot[i]) return 1;
      for (size_t k = 0; k < n; ++k) slot[i][k] = (unsigned char)(k * 31 + i);
      size[i] = n;
    }
  }
  struct node* list = NULL;
  for (int i = 0; i < 100000; ++i) {
    struct node* n = malloc(sizeof *n);
    n->size = 1 + i % 64;
    n->data = calloc(n->size, 1);
    memset(n->data, i & 0xff, n->size);
    n->next = list;
    list = n;
  }
  size_t total = 0;
  while (list) {
    /* Saved first, because the node is freed before the loop moves on. */
    struct node* n = list->next;
    total += list->size + list->data[0];
    free(list->data);
    free(list);
    list = n;
  }
  /* Slots may be empty here; free(NULL) does nothing. */
  for (int i = 0; i < SLOTS; ++i) free(slot[i]);
  printf("checksum %llu total %zu\n", checksum, total);
  return 0;
}
