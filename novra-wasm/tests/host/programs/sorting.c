/* qsort and bsearch over integers, strings and records. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct person {
  char name[16];
  int age;
};

static int by_int(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  /* Yields -1, 0 or 1 without the overflow that x - y could cause. */
  return (x > y) - (x < y);
}
/* qsort() passes pointers to the elements, which are themselves char pointers, hence the extra
   dereference. */
static int by_string(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }
static int by_age_then_name(const void* a, const void* b) {
  const struct person *p = a, *q = b;
  if (p->age != q->age) return p->age - q->age;
  /* qsort() needn't keep equal elements in order, so the name settles ties: al comes before bob at
     25. */
  return strcmp(p->name, q->name);
}

int main(void) {
  enum { N = 200000 };
  int* v = malloc(N * sizeof *v);
  unsigned s = 1;
  for (int i = 0; i < N; ++i) {
    s = s * 1103515245u + 12345u;
    /* The shift leaves 24 bits, so the cast stays non-negative and values fall between -50000 and
       49999. */
    v[i] = (int)(s >> 8) % 100000 - 50000;
  }
  qsort(v, N, sizeof *v, by_int);
  long long sum = 0;
  /* Weighting by position makes the sum depend on the order, not just on the values. */
  for (int i = 0; i < N; ++i) sum += (long long)v[i] * (i % 7);
  printf("min %d max %d median %d weighted %lld\n", v[0], v[N - 1], v[N / 2], sum);
  for (int key = -50000; key < 50000; key += 12345) {
    /* Needs the array sorted by the same comparison. */
    int* hit = bsearch(&key, v, N, sizeof *v, by_int);
    printf("key %d %s\n", key, hit ? "found" : "absent");
  }
  char* words[] = {"pear", "apple", "fig", "banana", "cherry", "date", "elderberry", "grape", "kiwi", "apple"};
  size_t nw = sizeof words / sizeof words[0];
  qsort(words, nw, sizeof words[0], by_string);
  for (size_t i = 0; i < nw; ++i) printf("%s%c", words[i], i + 1 < nw ? ' ' : '\n');
  struct person people[] = {{"ada", 36}, {"bob", 25}, {"cy", 36}, {"al", 25}, {"zed", 5}, {"eve", 99}};
  size_t np = sizeof people / sizeof people[0];
  qsort(people, np, sizeof people[0], by_age_then_name);
  for (size_t i = 0; i < np; ++i) printf("%s:%d ", people[i].name, people[i].age);
  printf("\n");
  free(v);
  return 0;
}
