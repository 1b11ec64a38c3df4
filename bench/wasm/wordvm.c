// Strings, a hash table and a small interpreter on wasi-libc. Each round
// makes words of random letters, counts them in an open-addressing table
// keyed by their text (FNV-1a, strlen, memcmp, strings copied into an arena
// with memcpy), looks each up again with as many misses, sorts the distinct
// words by count and text with qsort and strcmp, and then runs a small
// stack machine, its program compiled from text whose names are found in
// the same kind of table, dispatching on each instruction with a switch.
// Built against wasi-libc, it needs no import: `run` neither prints nor
// reads.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef SCALE
#define SCALE 4
#endif

enum { WORDS = 10000, SLOTS = 1 << 14 };

static unsigned rng_state = 2463534242u;
static unsigned rng(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 17;
  rng_state ^= rng_state << 5;
  return rng_state;
}

struct entry {
  const char* text;
  uint32_t hash;
  uint32_t length;
  int count;
};

struct table {
  struct entry* slots;
  char* arena;
  size_t used;
  int distinct;
};

static uint32_t fnv(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 16777619u;
  return h;
}

// The entry of `s`, added with a count of zero when `add` and missing.
static struct entry* find(struct table* t, const char* s, int add) {
  size_t n = strlen(s);
  uint32_t h = fnv(s, n);
  for (uint32_t i = h & (SLOTS - 1);; i = (i + 1) & (SLOTS - 1)) {
    struct entry* e = &t->slots[i];
    if (!e->text) {
      if (!add) return 0;
      char* copy = t->arena + t->used;
      memcpy(copy, s, n + 1);
      t->used += n + 1;
      e->text = copy;
      e->hash = h;
      e->length = (uint32_t)n;
      e->count = 0;
      ++t->distinct;
      return e;
    }
    if (e->hash == h && e->length == n && memcmp(e->text, s, n) == 0) return e;
  }
}

static int by_count(const void* a, const void* b) {
  const struct entry *p = *(const struct entry* const*)a, *q = *(const struct entry* const*)b;
  if (p->count != q->count) return q->count - p->count;
  return strcmp(p->text, q->text);
}

// Words of three to nine letters from a small alphabet, so that many recur.
static void make_word(char* w) {
  unsigned n = 3 + rng() % 7;
  for (unsigned i = 0; i < n; ++i) w[i] = (char)('a' + rng() % 6);
  w[n] = 0;
}

// The stack machine: a program is a list of instructions, each an opcode and
// an operand; variables live in an array found by name at compile time.
enum op { PUSH, LOAD, STORE, ADD, SUB, MUL, MOD, LT, JZ, JMP, DUP, DROP, XOR, SHR, HALT };
struct instr {
  int op;
  int arg;
};

static const char* const kNames[] = {"push", "load", "store", "add", "sub", "mul", "mod", "lt",
                                     "jz",   "jmp",  "dup",   "drop", "xor", "shr", "halt"};

// Collatz steps of every n below a limit, summed with a running hash:
//   n = 1; sum = 0; while (n < limit) { x = n; while (x != 1) { x = x odd ? 3x+1 : x/2; ++sum; } ++n; }
// written out by hand for the machine, with labels as instruction indices.
static const char* const kSource =
    "push 1 store n push 0 store sum push 0 store h "
    /* 6 */ "load n load limit lt jz 45 "
    /* 10 */ "load n store x "
    /* 12 */ "load x push 1 sub jz 40 "
    /* 16 */ "load x push 2 mod jz 27 "
    /* 20 */ "load x push 3 mul push 1 add store x jmp 31 "
    /* 27 */ "load x push 1 shr store x "
    /* 31 */ "load sum push 1 add store sum "
    /* 35 */ "load h load x xor store h "
    /* 39 */ "jmp 12 "
    /* 40 */ "load n push 1 add store n jmp 6 "
    /* 45 */ "halt";

// Splits `src` into words and compiles them; a name after load or store is
// a variable, numbered in the order first seen.
static int compile(const char* src, struct instr* code, struct table* ops, struct table* vars) {
  char word[32];
  int n = 0;
  while (*src) {
    while (*src == ' ') ++src;
    if (!*src) break;
    size_t k = 0;
    while (src[k] && src[k] != ' ') ++k;
    memcpy(word, src, k);
    word[k] = 0;
    src += k;
    struct entry* op = find(ops, word, 0);
    code[n].op = op->count;
    code[n].arg = 0;
    if (op->count == PUSH || op->count == JZ || op->count == JMP) {
      while (*src == ' ') ++src;
      code[n].arg = atoi(src);
      while (*src && *src != ' ') ++src;
    } else if (op->count == LOAD || op->count == STORE) {
      while (*src == ' ') ++src;
      k = 0;
      while (src[k] && src[k] != ' ') ++k;
      memcpy(word, src, k);
      word[k] = 0;
      src += k;
      struct entry* v = find(vars, word, 1);
      if (v->count == 0) v->count = vars->distinct;
      code[n].arg = v->count - 1;
    }
    ++n;
  }
  return n;
}

static int64_t execute(const struct instr* code, int64_t* vars) {
  int64_t stack[64];
  int sp = 0;
  for (int pc = 0;;) {
    const struct instr in = code[pc++];
    switch (in.op) {
      case PUSH: stack[sp++] = in.arg; break;
      case LOAD: stack[sp++] = vars[in.arg]; break;
      case STORE: vars[in.arg] = stack[--sp]; break;
      case ADD: --sp; stack[sp - 1] += stack[sp]; break;
      case SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case MUL: --sp; stack[sp - 1] *= stack[sp]; break;
      case MOD: --sp; stack[sp - 1] %= stack[sp]; break;
      case LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
      case JZ: if (stack[--sp] == 0) pc = in.arg; break;
      case JMP: pc = in.arg; break;
      case DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case DROP: --sp; break;
      case XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      case SHR: --sp; stack[sp - 1] >>= stack[sp]; break;
      default: return vars[1] * 31 + vars[2];
    }
  }
}

uint32_t run(void) {
  struct table words = {calloc(SLOTS, sizeof(struct entry)), malloc(WORDS * 10), 0, 0};
  struct table ops = {calloc(SLOTS, sizeof(struct entry)), malloc(256), 0, 0};
  struct table names = {calloc(SLOTS, sizeof(struct entry)), malloc(256), 0, 0};
  for (int k = 0; k < (int)(sizeof kNames / sizeof *kNames); ++k) find(&ops, kNames[k], 1)->count = k;
  char* list = malloc(WORDS * 10);
  struct entry** sorted = malloc(WORDS * sizeof *sorted);
  struct instr code[128];
  unsigned check = 0;
  for (int round = 0; round < SCALE; ++round) {
    memset(words.slots, 0, SLOTS * sizeof(struct entry));
    words.used = 0;
    words.distinct = 0;
    size_t at = 0;
    for (int i = 0; i < WORDS; ++i) {
      make_word(list + at);
      find(&words, list + at, 1)->count++;
      at += strlen(list + at) + 1;
    }
    // Each word again, and as many that are there less often.
    char miss[16];
    at = 0;
    for (int i = 0; i < WORDS; ++i) {
      check += (unsigned)find(&words, list + at, 0)->count;
      make_word(miss);
      miss[0] = (char)('a' + rng() % 8);
      const struct entry* e = find(&words, miss, 0);
      check = check * 3u + (e ? (unsigned)e->count : 7u);
      at += strlen(list + at) + 1;
    }
    int n = 0;
    for (int i = 0; i < SLOTS; ++i)
      if (words.slots[i].text) sorted[n++] = &words.slots[i];
    qsort(sorted, (size_t)n, sizeof *sorted, by_count);
    for (int i = 0; i < n; i += 97) check = check * 31u + fnv(sorted[i]->text, sorted[i]->length);
    // The machine, its bound changing with the round.
    memset(names.slots, 0, SLOTS * sizeof(struct entry));
    names.used = 0;
    names.distinct = 0;
    int count = compile(kSource, code, &ops, &names);
    int64_t vars[8] = {0};
    vars[find(&names, "limit", 1)->count - 1] = 5000 + round;
    check = check * 31u + (unsigned)execute(code, vars) + (unsigned)count;
  }
  free(words.slots);
  free(words.arena);
  free(ops.slots);
  free(ops.arena);
  free(names.slots);
  free(names.arena);
  free(list);
  free(sorted);
  return check;
}

#ifdef NATIVE
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
