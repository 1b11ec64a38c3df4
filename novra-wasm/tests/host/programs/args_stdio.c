/* Arguments, stdin to stdout, stderr and the exit status. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "trap") == 0) {
    printf("before the trap\n");
    /* A trap skips the flush that a normal exit performs, so buffered text would be lost. */
    fflush(stdout);
    __builtin_trap();
  }
  printf("argc %d\n", argc);
  for (int i = 1; i < argc; ++i) printf("arg %d [%s]\n", i, argv[i]);
  char line[256];
  int lines = 0;
  /* A line longer than 255 characters arrives in pieces, and each piece counts as a line. */
  while (fgets(line, sizeof line, stdin)) {
    ++lines;
    printf("in: %s", line);
  }
  printf("lines %d\n", lines);
  FILE* f = fopen("/etc/hostname", "r");
  printf("fopen %s\n", f ? "opened" : "refused");
  fprintf(stderr, "to stderr\n");
  return argc > 1 && strcmp(argv[1], "fail") == 0 ? 3 : 0;
}
