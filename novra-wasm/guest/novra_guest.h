/*
 * The guest side of the novra plug-in ABI, for back ends written in C and
 * built with `clang --target=wasm32-wasi -mexec-model=reactor`.
 *
 * Everything the host offers is imported from the one namespace "novra:env".
 *
 * Memory blocks. The host keeps blocks of bytes outside the guest's linear
 * memory and names each by a 64-bit handle; the handle 0 names no block and
 * stands for "empty". A block's bytes reach the guest only by copying
 * (novra_read / novra_write, or the byte and word loads and stores, which
 * take an address: a handle plus an offset inside its block). Every block
 * is freed when the next export call starts, so a handle is only good for
 * the call in which it was made. Using a handle that names no block, an
 * access outside a block or outside the guest's memory, and an allocation
 * the host refuses (the blocks of one plug-in are capped) end the call like
 * a failing host function.
 *
 * Export calls. An export takes no parameters and returns an int32_t: 0 for
 * success; any other value fails the call, with the text given to
 * novra_error_set during the call or else "Returned non-zero exit code: N".
 * Its input is in the block novra_input() names; what it passed last to
 * novra_output_set is the output. A trap, the call's time limit, exit() with
 * a non-zero status, or a failing host function ends the call at once and
 * fails it; nothing after that point runs.
 *
 * Host functions. Parameters and results are block handles (uint64_t). A
 * host function that fails does not return: the whole call fails with its
 * text.
 *
 * HTTP. novra_http_request sends the request described by a JSON block
 *   {"url": "https://host/path", "method": "GET", "headers": {"name": "value"}}
 * ("method" and "headers" may be left out) with the body block (0 for none)
 * and answers the response body's block. The URL must be http or https and
 * its host on the plug-in's allow-list; redirects are followed only to hosts
 * on the list. The status code and the response headers (a JSON object with
 * lower-case names) of the last request are read afterwards. A refused or
 * failed request (host off the list, bad scheme, network failure, the time
 * limit) ends the call like a failing host function.
 *
 * stdout and stderr go to the host's log; there is no stdin, no argument, no
 * environment variable and no folder.
 */
#ifndef NOVRA_GUEST_H
#define NOVRA_GUEST_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NOVRA_IMPORT(name) __attribute__((import_module("novra:env"), import_name(name)))
#define NOVRA_EXPORT(name) __attribute__((export_name(name)))

typedef uint64_t novra_handle;

/* Blocks. */
NOVRA_IMPORT("novra_alloc") novra_handle novra_alloc(uint64_t length);
NOVRA_IMPORT("novra_free") void novra_free(novra_handle block);
NOVRA_IMPORT("novra_length") uint64_t novra_length(novra_handle block);
NOVRA_IMPORT("novra_read") void novra_read(novra_handle block, uint64_t offset, void* dst, uint32_t length);
NOVRA_IMPORT("novra_write") void novra_write(novra_handle block, uint64_t offset, const void* src, uint32_t length);
NOVRA_IMPORT("novra_load_u8") uint32_t novra_load_u8(uint64_t address);
NOVRA_IMPORT("novra_load_u64") uint64_t novra_load_u64(uint64_t address);
NOVRA_IMPORT("novra_store_u8") void novra_store_u8(uint64_t address, uint32_t value);
NOVRA_IMPORT("novra_store_u64") void novra_store_u64(uint64_t address, uint64_t value);

/* The call. */
NOVRA_IMPORT("novra_input") novra_handle novra_input(void);
NOVRA_IMPORT("novra_output_set") void novra_output_set(novra_handle block);
NOVRA_IMPORT("novra_error_set") void novra_error_set(novra_handle block);

/* HTTP. */
NOVRA_IMPORT("novra_http_request") novra_handle novra_http_request(novra_handle request, novra_handle body);
NOVRA_IMPORT("novra_http_status_code") int32_t novra_http_status_code(void);
NOVRA_IMPORT("novra_http_headers") novra_handle novra_http_headers(void);

/* The application's host functions; each needs its grant. */
NOVRA_IMPORT("novra_log") void novra_log(novra_handle text);
NOVRA_IMPORT("novra_kv_get") novra_handle novra_kv_get(novra_handle request);
NOVRA_IMPORT("novra_kv_set") void novra_kv_set(novra_handle key, novra_handle value);
NOVRA_IMPORT("novra_store_read") novra_handle novra_store_read(novra_handle request);
NOVRA_IMPORT("novra_llm_generate") novra_handle novra_llm_generate(novra_handle request);
NOVRA_IMPORT("novra_emit") void novra_emit(novra_handle request);
NOVRA_IMPORT("novra_notify_send") novra_handle novra_notify_send(novra_handle request);
NOVRA_IMPORT("novra_fs_scan") novra_handle novra_fs_scan(novra_handle request);
NOVRA_IMPORT("novra_fs_stat") novra_handle novra_fs_stat(novra_handle request);
NOVRA_IMPORT("novra_fs_read_chunk") novra_handle novra_fs_read_chunk(novra_handle request);
NOVRA_IMPORT("novra_assets_hash") novra_handle novra_assets_hash(novra_handle request);
NOVRA_IMPORT("novra_assets_sniff") novra_handle novra_assets_sniff(novra_handle request);
NOVRA_IMPORT("novra_assets_model_stats") novra_handle novra_assets_model_stats(novra_handle request);
NOVRA_IMPORT("novra_assets_thumb") novra_handle novra_assets_thumb(novra_handle request);
NOVRA_IMPORT("novra_blob_put") novra_handle novra_blob_put(novra_handle bytes, novra_handle request);
NOVRA_IMPORT("novra_data_put") void novra_data_put(novra_handle request);
NOVRA_IMPORT("novra_data_get") novra_handle novra_data_get(novra_handle request);
NOVRA_IMPORT("novra_data_query") novra_handle novra_data_query(novra_handle request);
NOVRA_IMPORT("novra_data_del") novra_handle novra_data_del(novra_handle request);
NOVRA_IMPORT("novra_bus_publish") void novra_bus_publish(novra_handle request);
NOVRA_IMPORT("novra_bus_subscribe") void novra_bus_subscribe(novra_handle request);
NOVRA_IMPORT("novra_bus_poll") novra_handle novra_bus_poll(void);
NOVRA_IMPORT("novra_bus_request") novra_handle novra_bus_request(novra_handle request);
NOVRA_IMPORT("novra_bus_offer") void novra_bus_offer(novra_handle request);
NOVRA_IMPORT("novra_bus_pull") novra_handle novra_bus_pull(novra_handle request);

/* Conveniences built on the imports above. */

/* A new block holding `length` bytes from `data`; 0 when length is 0. */
static inline novra_handle novra_block_from(const void* data, size_t length) {
  if (length == 0) return 0;
  novra_handle block = novra_alloc(length);
  novra_write(block, 0, data, (uint32_t)length);
  return block;
}

static inline novra_handle novra_block_from_text(const char* text) {
  return novra_block_from(text, strlen(text));
}

/* The block's bytes in a malloc'd buffer with a NUL after them (so text can
 * be used as a C string); *length gets the byte count. NULL only when out
 * of memory; the empty handle gives an empty string. */
static inline char* novra_block_copy(novra_handle block, size_t* length) {
  uint64_t n = block ? novra_length(block) : 0;
  if (length) *length = 0;
  if (n >= SIZE_MAX) return NULL;
  char* out = (char*)malloc((size_t)n + 1);
  if (!out) return NULL;
  if (n) novra_read(block, 0, out, (uint32_t)n);
  out[n] = 0;
  if (length) *length = (size_t)n;
  return out;
}

static inline char* novra_input_copy(size_t* length) { return novra_block_copy(novra_input(), length); }

static inline void novra_output(const void* data, size_t length) {
  novra_output_set(novra_block_from(data, length));
}

static inline void novra_output_text(const char* text) { novra_output(text, strlen(text)); }

/* Sets the error text and gives the code to return from the export. */
static inline int32_t novra_fail(const char* text) {
  novra_error_set(novra_block_from_text(text));
  return 1;
}

#ifdef __cplusplus
}
#endif

#endif
