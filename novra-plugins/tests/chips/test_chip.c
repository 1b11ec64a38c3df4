/* A chip back end for the engine's tests. The export "call" takes
 *   <host function name> NUL <first argument> [NUL <second argument>]
 * calls that host function and answers its reply (raw bytes). The other
 * exports exercise the host's limits and its handling of failures. */
#include "novra-wasm/guest/novra_guest.h"

static int counter;

static novra_handle arg_block(const char* p, size_t n) { return novra_block_from(p, n); }

NOVRA_EXPORT("call") int32_t call(void) {
  size_t n;
  char* in = novra_input_copy(&n);
  const char* name = in;
  size_t name_len = strlen(name);
  const char* a1 = name + name_len + 1;
  size_t a1_len = 0, a2_len = 0;
  const char* a2 = 0;
  if (name_len + 1 <= n) {
    const char* end = memchr(a1, 0, n - name_len - 1);
    if (end) {
      a1_len = (size_t)(end - a1);
      a2 = end + 1;
      a2_len = n - (size_t)(a2 - in);
    } else {
      a1_len = n - name_len - 1;
    }
  }
  novra_handle x = arg_block(a1, a1_len);
  novra_handle y = a2 ? arg_block(a2, a2_len) : 0;
  novra_handle r = 0;
#define ONE(fn) if (strcmp(name, #fn) == 0) r = fn(x); else
#define VOID1(fn) if (strcmp(name, #fn) == 0) fn(x); else
  VOID1(novra_log)
  ONE(novra_kv_get)
  if (strcmp(name, "novra_kv_set") == 0) novra_kv_set(x, y); else
  ONE(novra_store_read)
  ONE(novra_llm_generate)
  VOID1(novra_emit)
  ONE(novra_notify_send)
  ONE(novra_fs_scan)
  ONE(novra_fs_stat)
  ONE(novra_fs_read_chunk)
  ONE(novra_assets_hash)
  ONE(novra_assets_sniff)
  ONE(novra_assets_model_stats)
  ONE(novra_assets_thumb)
  if (strcmp(name, "novra_blob_put") == 0) r = novra_blob_put(x, y); else
  VOID1(novra_data_put)
  ONE(novra_data_get)
  ONE(novra_data_query)
  ONE(novra_data_del)
  VOID1(novra_bus_publish)
  VOID1(novra_bus_subscribe)
  if (strcmp(name, "novra_bus_poll") == 0) r = novra_bus_poll(); else
  ONE(novra_bus_request)
  VOID1(novra_bus_offer)
  ONE(novra_bus_pull)
  { free(in); return novra_fail("unknown host function"); }
  novra_output_set(r);
  free(in);
  return 0;
}

NOVRA_EXPORT("count") int32_t count(void) {
  char buf[16];
  int len = 0, v = ++counter;
  char rev[16];
  do { rev[len++] = (char)('0' + v % 10); v /= 10; } while (v);
  for (int i = 0; i < len; ++i) buf[i] = rev[len - 1 - i];
  novra_output(buf, (size_t)len);
  return 0;
}

NOVRA_EXPORT("spin") int32_t spin(void) {
  volatile unsigned long i = 0;
  for (;;) ++i;
  return 0;
}

NOVRA_EXPORT("trap") int32_t trap(void) { __builtin_trap(); }

NOVRA_EXPORT("fail") int32_t fail(void) { return 7; }

NOVRA_EXPORT("echo") int32_t echo(void) {
  size_t n;
  char* in = novra_input_copy(&n);
  novra_output(in, n);
  free(in);
  return 0;
}

/* Grows memory by the number of 64 KiB pages given as input text. */
NOVRA_EXPORT("grow") int32_t grow(void) {
  char* in = novra_input_copy(0);
  long pages = atol(in);
  long got = __builtin_wasm_memory_grow(0, (unsigned long)pages);
  novra_output_text(got < 0 ? "refused" : "grown");
  return 0;
}

/* The same, answered as JSON: true when the memory grew. */
NOVRA_EXPORT("try_grow") int32_t try_grow(void) {
  char* in = novra_input_copy(0);
  long pages = atol(in);
  free(in);
  long got = __builtin_wasm_memory_grow(0, (unsigned long)pages);
  novra_output_text(got < 0 ? "false" : "true");
  return 0;
}

/* Answers JSON arrays nested as many levels deep as the input number says. */
NOVRA_EXPORT("deep") int32_t deep(void) {
  char* in = novra_input_copy(0);
  long depth = atol(in);
  free(in);
  size_t n = (size_t)depth * 2;
  char* out = malloc(n ? n : 1);
  for (long i = 0; i < depth; ++i) {
    out[i] = '[';
    out[n - 1 - (size_t)i] = ']';
  }
  novra_output(out, n);
  free(out);
  return 0;
}

/* Answers a zero-filled host block of as many bytes as the input number says. */
NOVRA_EXPORT("big") int32_t big(void) {
  char* in = novra_input_copy(0);
  unsigned long long n = strtoull(in, 0, 10);
  free(in);
  novra_output_set(novra_alloc(n));
  return 0;
}

/* Input: a JSON request for novra_bus_request; output: its answer. */
NOVRA_EXPORT("ask") int32_t ask(void) {
  novra_output_set(novra_bus_request(novra_input()));
  return 0;
}

/* Input: a JSON request for novra_http_request; output: "<status> <body>". */
NOVRA_EXPORT("http") int32_t http(void) {
  char* text = novra_block_copy(novra_http_request(novra_input(), 0), NULL);
  char status[16];
  int n = 0;
  for (int code = novra_http_status_code(), div = 100; div > 0; div /= 10) status[n++] = (char)('0' + (code / div) % 10);
  status[n++] = ' ';
  size_t length = strlen(text);
  char* out = malloc((size_t)n + length + 1);
  memcpy(out, status, (size_t)n);
  memcpy(out + n, text, length + 1);
  novra_output_text(out);
  free(out);
  free(text);
  return 0;
}
