// Sorting and maths on wasi-libc: qsort of records and doubles with
// comparison callbacks, a hand-written merge sort, and libm's sqrt, exp,
// log, sin and pow over the sorted data. Built against wasi-libc, it needs
// no import: the export `run` neither prints nor reads.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef SCALE
#define SCALE 4
#endif

enum { N = 20000 };

struct record {
  char key[12];
  int weight;
  double score;
};

static unsigned rng_state = 12345;
static unsigned rng(void) {
  rng_state = rng_state * 1103515245u + 12345u;
  return rng_state >> 8;
}

static int by_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}
static int by_record(const void* a, const void* b) {
  const struct record *p = a, *q = b;
  if (p->weight != q->weight) return p->weight - q->weight;
  int k = strcmp(p->key, q->key);
  if (k) return k;
  return (p->score > q->score) - (p->score < q->score);
}

// "k" and seven decimal digits; snprintf would bring in stdio's imports.
static void make_key(char* key, unsigned n) {
  key[0] = 'k';
  for (int i = 7; i >= 1; --i, n /= 10) key[i] = (char)('0' + n % 10);
  key[8] = 0;
}

static void merge_sort(int* v, int* tmp, int n) {
  if (n < 2) return;
  int h = n / 2;
  merge_sort(v, tmp, h);
  merge_sort(v + h, tmp, n - h);
  int i = 0, j = h, k = 0;
  while (i < h && j < n) tmp[k++] = v[i] <= v[j] ? v[i++] : v[j++];
  while (i < h) tmp[k++] = v[i++];
  while (j < n) tmp[k++] = v[j++];
  memcpy(v, tmp, n * sizeof *v);
}

uint32_t run(void) {
  double* d = malloc(N * sizeof *d);
  int* v = malloc(N * sizeof *v);
  int* tmp = malloc(N * sizeof *tmp);
  struct record* r = malloc(N * sizeof *r);
  double total = 0;
  unsigned check = 0;
  for (int round = 0; round < SCALE; ++round) {
    for (int i = 0; i < N; ++i) {
      d[i] = (double)(rng() % 1000000) / 997.0 - 500.0;
      v[i] = (int)(rng() % 200000) - 100000;
      r[i].weight = (int)(rng() % 500);
      make_key(r[i].key, rng() % 10000000u);
      r[i].score = 0;
    }
    qsort(d, N, sizeof *d, by_double);
    merge_sort(v, tmp, N);
    for (int i = 0; i < N; ++i) r[i].score = sqrt(fabs(d[i])) + log1p(fabs(d[i])) + sin(d[i] * 0.01);
    qsort(r, N, sizeof *r, by_record);
    double acc = 0;
    for (int i = 0; i < N; i += 4) acc += exp(-fabs(d[i]) * 1e-3) * pow(1.0001, r[i].weight) + cos(r[i].score);
    total += acc;
    for (int i = 1; i < N; ++i) check = check * 31u + (unsigned)(v[i] >= v[i - 1]) + (unsigned)r[i].weight;
  }
  free(d);
  free(v);
  free(tmp);
  free(r);
  return check + (uint32_t)(total * 1000.0);
}

#ifdef NATIVE
int main(void) {
  printf("%u\n", run());
  return 0;
}
#endif
