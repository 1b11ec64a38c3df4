/* A test plug-in: one export per behaviour of the plug-in layer. */
#include <ctype.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "novra-wasm/guest/novra_guest.h"

/* The host has to supply these imports under the quoted names. Text crosses as block handles, not
   as C pointers. */
NOVRA_IMPORT("test_double") novra_handle test_double(novra_handle text);
NOVRA_IMPORT("test_fail") void test_fail(novra_handle text);
NOVRA_IMPORT("test_add") novra_handle test_add(novra_handle a, novra_handle b);
NOVRA_IMPORT("test_nested") novra_handle test_nested(novra_handle text);
NOVRA_IMPORT("test_wait") void test_wait(void);

NOVRA_EXPORT("echo") int32_t echo(void) {
  size_t n;
  char* in = novra_input_copy(&n);
  if (!in) return novra_fail("out of memory");
  /* The length, not a terminator, decides how much goes out, so zero bytes inside the input are
     kept. */
  novra_output(in, n);
  free(in);
  return 0;
}

NOVRA_EXPORT("upper") int32_t upper(void) {
  size_t n;
  char* in = novra_input_copy(&n);
  /* The cast matters: toupper() is undefined for negative values other than EOF, which a signed
     char above 0x7f would become. */
  for (size_t i = 0; i < n; ++i) in[i] = (char)toupper((unsigned char)in[i]);
  novra_output(in, n);
  free(in);
  return 0;
}

/* Lives in the instance's memory, so the result shows whether an instance was reused: a fresh one
   answers 1, the next call on the same one 2. */
static int counter;
NOVRA_EXPORT("count") int32_t count(void) {
  char text[32];
  snprintf(text, sizeof text, "%d", ++counter);
  novra_output_text(text);
  return 0;
}

/* Walks the block functions and reports what it saw, one fact per line. */
NOVRA_EXPORT("blocks") int32_t blocks(void) {
  char report[512];
  size_t at = 0;
  novra_handle a = novra_alloc(10);
  novra_handle b = novra_alloc(3);
  novra_handle empty = novra_alloc(0);
  /* distinct is 1 only when the handles differ and neither is zero. */
  at += snprintf(report + at, sizeof report - at, "distinct=%d empty=%llu len=%llu,%llu\n", a != b && a && b,
                 (unsigned long long)empty, (unsigned long long)novra_length(a),
                 (unsigned long long)novra_length(b));
  novra_write(a, 0, "0123456789", 10);
  novra_store_u8(a + 2, 'X');
  /* One byte more than is read, so the zero fill ends the string. After the 'X' store the line
     should read "bytes=01X3456789 u8=9". */
  char back[11] = {0};
  novra_read(a, 0, back, 10);
  at += snprintf(report + at, sizeof report - at, "bytes=%s u8=%c\n", back, (char)novra_load_u8(a + 9));
  novra_handle w = novra_alloc(16);
  /* Fills only the upper half of the block. The lower half is never written, so zero= reports what
     a new block holds. */
  novra_store_u64(w + 8, 0x1122334455667788ull);
  at += snprintf(report + at, sizeof report - at, "u64=%llx zero=%llu\n", (unsigned long long)novra_load_u64(w + 8),
                 (unsigned long long)novra_load_u64(w));
  /* Must come before the next allocation: the 8 bytes asked for there would fit in this 10-byte
     block, and reused= tells whether its handle came back. */
  novra_free(a);
  novra_handle c = novra_alloc(8);
  at += snprintf(report + at, sizeof report - at, "reused=%d\n", c == a);
  novra_output(report, at);
  return 0;
}

NOVRA_EXPORT("bad_handle") int32_t bad_handle(void) {
  novra_handle a = novra_alloc(4);
  /* Points one byte past the start of a block. The text below becomes output only if the call
     returns. */
  novra_length(a + 1);
  novra_output_text("not reached");
  return 0;
}

NOVRA_EXPORT("out_of_block") int32_t out_of_block(void) {
  novra_handle a = novra_alloc(4);
  char buffer[8];
  /* Asks for 8 bytes of a 4-byte block, while the local buffer is large enough, so only the
     block's bound is exceeded. */
  novra_read(a, 0, buffer, 8);
  novra_output_text("not reached");
  return 0;
}

NOVRA_EXPORT("host_double") int32_t host_double(void) {
  novra_handle r = test_double(novra_input());
  char* text = novra_block_copy(r, NULL);
  char out[256];
  /* Cuts the line to 255 characters if the text is longer. */
  snprintf(out, sizeof out, "handle=%s text=%s", r ? "set" : "zero", text);
  free(text);
  novra_output_text(out);
  return 0;
}

NOVRA_EXPORT("host_add") int32_t host_add(void) {
  /* C leaves open which argument block is made first, so nothing may rely on the order of their
     handles. */
  novra_output_set(test_add(novra_block_from_text("20"), novra_block_from_text("22")));
  return 0;
}

/* The host function calls into a plug-in (another one, or this one again). */
NOVRA_EXPORT("nested") int32_t nested(void) {
  novra_output_set(test_nested(novra_input()));
  return 0;
}

/* Parks in the host until the test lets it go. */
NOVRA_EXPORT("wait") int32_t wait_in_host(void) {
  test_wait();
  novra_output_text("released");
  return 0;
}

NOVRA_EXPORT("host_fail") int32_t host_fail(void) {
  test_fail(novra_input());
  novra_output_text("after the failure");
  return 0;
}

NOVRA_EXPORT("code7") int32_t code7(void) {
  /* Output is set before the nonzero return, so a caller can see how the two combine. */
  novra_output_text("partial");
  return 7;
}

NOVRA_EXPORT("code_negative") int32_t code_negative(void) { return -2; }

NOVRA_EXPORT("fail_text") int32_t fail_text(void) { return novra_fail("the input was not understood"); }

NOVRA_EXPORT("trap") int32_t trap(void) {
  __builtin_trap();
  return 0;
}

NOVRA_EXPORT("spin") int32_t spin(void) {
  /* volatile keeps the compiler from dropping the loop. It makes no host call, so it ends only
     when stopped from outside. */
  volatile unsigned long long n = 0;
  for (;;) ++n;
  return 0;
}

NOVRA_EXPORT("sleep") int32_t sleep_long(void) {
  struct timespec ts = {30, 0};
  nanosleep(&ts, NULL);
  novra_output_text("woke up");
  return 0;
}

NOVRA_EXPORT("nap") int32_t nap(void) {
  /* Seconds, then nanoseconds: 20,000,000 ns is 20 ms. */
  struct timespec ts = {0, 20 * 1000 * 1000};
  nanosleep(&ts, NULL);
  novra_output_text("rested");
  return 0;
}

NOVRA_EXPORT("exit5") int32_t exit5(void) { exit(5); }

NOVRA_EXPORT("exit0") int32_t exit0(void) {
  /* Has to precede exit(), which never returns here. */
  novra_output_text("done early");
  exit(0);
}

NOVRA_EXPORT("say") int32_t say(void) {
  printf("to stdout %d\n", 42);
  /* The export returns without exiting the program, so buffered text would otherwise stay in the
     guest. */
  fflush(stdout);
  fprintf(stderr, "to stderr\n");
  return 0;
}

NOVRA_EXPORT("no_files") int32_t no_files(void) {
  FILE* f = fopen("/etc/passwd", "r");
  char out[64];
  snprintf(out, sizeof out, "%s", f ? "opened" : "refused");
  novra_output_text(out);
  return 0;
}

/* Input: a JSON request; output: "<status> <body>". */
NOVRA_EXPORT("http") int32_t http(void) {
  novra_handle body = novra_http_request(novra_input(), 0);
  char* text = novra_block_copy(body, NULL);
  char* headers = novra_block_copy(novra_http_headers(), NULL);
  /* The extra 32 bytes cover the status number, the separators, "header" and the terminator. */
  size_t n = strlen(text) + strlen(headers) + 32;
  char* out = malloc(n);
  snprintf(out, n, "%d %s|%s", novra_http_status_code(), text, strstr(headers, "\"x-served-by\"") ? "header" : "");
  novra_output_text(out);
  return 0;
}

/* Its one parameter sets its signature apart from the other exports, which take none. */
NOVRA_EXPORT("takes_args") int32_t takes_args(int32_t x) { return x; }
