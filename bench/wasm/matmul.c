// Dense double-precision matrix multiply, repeated.
#include <stdint.h>

#ifndef SCALE
#define SCALE 6
#endif
#define N 160

static double a[N][N], b[N][N], c[N][N];

uint32_t run(void) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      a[i][j] = (double)((i * 7 + j * 3) % 17) / 16.0;
      b[i][j] = (double)((i * 5 + j * 11) % 13) / 12.0;
    }
  double sum = 0;
  for (int r = 0; r < SCALE; ++r) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        double s = 0;
        for (int k = 0; k < N; ++k) s += a[i][k] * b[k][j];
        c[i][j] = s;
      }
    // Feeding a scaled product back into the diagonal changes the input of the next round; round 0
    // adds c[159][0] / 1000 to a[0][0]. The modulo keeps the indices inside the matrix when SCALE
    // exceeds N.
    a[r % N][r % N] += c[N - 1 - r % N][r % N] * 1e-3;
    sum += c[r % N][(r * 3) % N];
  }
  return (uint32_t)(sum * 1000.0);
}

#ifdef NATIVE
#include <stdio.h>
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
