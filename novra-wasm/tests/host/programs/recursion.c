/* Deep and branching recursion without setjmp. */
#include <stdio.h>

/* Recurses once per unit of n; 20000 gives 200010000. */
static unsigned long long depth_sum(unsigned n) { return n == 0 ? 0 : n + depth_sum(n - 1); }
static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
/* The inner call's result becomes the outer call's argument, so depth grows with the values. For m
   = 2 the result is 2n + 3, here 1003. */
static unsigned long ackermann(unsigned long m, unsigned long n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}
static int is_odd(unsigned n);
static int is_even(unsigned n) { return n == 0 ? 1 : is_odd(n - 1); }
static int is_odd(unsigned n) { return n == 0 ? 0 : is_even(n - 1); }

/* Uses the stack in linear memory too: an array per frame. */
static unsigned frame_array(unsigned n) {
  /* volatile forces real stores and loads, so each frame needs its array. A start at 500 makes 501
     frames, about 32 KB of arrays. */
  volatile unsigned char local[64];
  for (unsigned i = 0; i < sizeof local; ++i) local[i] = (unsigned char)(n + i);
  if (n == 0) return local[5];
  return local[n % 64] + frame_array(n - 1);
}

static void hanoi(int n, int from, int to, int via, unsigned long* moves) {
  if (n == 0) return;
  hanoi(n - 1, from, via, to, moves);
  /* Counts the move between the two halves, giving 2^n - 1 in total: 1048575 for 20 discs. */
  ++*moves;
  hanoi(n - 1, via, to, from, moves);
}

int main(void) {
  printf("depth %llu\n", depth_sum(20000));
  printf("fib %u\n", fib(27));
  printf("ackermann %lu\n", ackermann(2, 500));
  printf("even %d odd %d\n", is_even(15000), is_odd(15001));
  printf("frames %u\n", frame_array(500));
  unsigned long moves = 0;
  hanoi(20, 1, 3, 2, &moves);
  printf("hanoi %lu\n", moves);
  return 0;
}
