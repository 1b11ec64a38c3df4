/* Clocks, sleeping, randomness and the absence of files, through the C
 * library as a program meets them. Prints one verdict per line. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Folds a timespec into one signed count of nanoseconds, with -1 for a clock that fails, so a
   caller can subtract two readings or test a single one against zero. */
static long long ns(clockid_t c) {
  struct timespec ts;
  if (clock_gettime(c, &ts) != 0) return -1;
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(void) {
  printf("realtime %s\n", time(NULL) > 1600000000 ? "plausible" : "wrong");
  long long a = ns(CLOCK_MONOTONIC);
  struct timespec pause = {0, 20 * 1000 * 1000};
  int slept = nanosleep(&pause, NULL);
  long long b = ns(CLOCK_MONOTONIC);
  /* The pause is 20 * 1000 * 1000 = 20,000,000 ns. Only a lower bound is tested, since a sleep may
     overrun on a busy machine. */
  printf("nanosleep %d advanced %s\n", slept, b - a >= 20 * 1000 * 1000 ? "enough" : "too little");
  usleep(1000);
  printf("cputime %s\n", ns(CLOCK_PROCESS_CPUTIME_ID) >= 0 ? "readable" : "missing");

  unsigned char x[32], y[32];
  int e1 = getentropy(x, sizeof x), e2 = getentropy(y, sizeof y);
  /* Two independent 32-byte draws practically never match, so "repeats" points to a constant
     source. */
  printf("entropy %d %d %s\n", e1, e2, memcmp(x, y, sizeof x) ? "differs" : "repeats");

  errno = 0;
  int fd = open("data.txt", O_RDONLY);
  printf("open %s\n", fd < 0 ? "refused" : "opened");
  DIR* d = opendir(".");
  printf("opendir %s\n", d ? "opened" : "refused");
  FILE* w = fopen("/tmp/novra-should-not-exist", "w");
  printf("create %s\n", w ? "created" : "refused");
  printf("isatty %d\n", isatty(5));
  return 0;
}
