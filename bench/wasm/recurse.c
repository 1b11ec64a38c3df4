// Recursion-heavy work on wasi-libc: naive Fibonacci, Ackermann, N-queens by
// backtracking and binary trees built and walked recursively with malloc.
// Built against wasi-libc, it needs no import: the export `run` neither
// prints nor reads.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef SCALE
#define SCALE 4
#endif

static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static unsigned ackermann(unsigned m, unsigned n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static int queens(int n, int row, unsigned cols, unsigned d1, unsigned d2) {
  if (row == n) return 1;
  int count = 0;
  for (int c = 0; c < n; ++c) {
    unsigned a = 1u << c, b = 1u << (row + c), e = 1u << (row - c + n);
    if ((cols & a) || (d1 & b) || (d2 & e)) continue;
    count += queens(n, row + 1, cols | a, d1 | b, d2 | e);
  }
  return count;
}

struct tree {
  struct tree *left, *right;
};

static struct tree* make(int depth) {
  struct tree* t = malloc(sizeof *t);
  t->left = depth > 0 ? make(depth - 1) : NULL;
  t->right = depth > 0 ? make(depth - 1) : NULL;
  return t;
}
static unsigned check(const struct tree* t) { return 1 + (t->left ? check(t->left) + check(t->right) : 0); }
static void release(struct tree* t) {
  if (t->left) {
    release(t->left);
    release(t->right);
  }
  free(t);
}

uint32_t run(void) {
  unsigned sum = 0;
  for (int round = 0; round < SCALE; ++round) {
    sum += fib(24 + round % 2);
    sum += ackermann(2, 200 + round % 7);
    sum += (unsigned)queens(8, 0, 0, 0, 0);
    struct tree* t = make(14);
    sum += check(t);
    release(t);
  }
  return sum;
}

#ifdef NATIVE
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
