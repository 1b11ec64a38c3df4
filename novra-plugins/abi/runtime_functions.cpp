/*
 * Supplies the functions a guest imports from the runtime, kept in one static table of name,
 * signature and handler. Registration wraps each entry in a closure that passes on the guest's
 * memory, runs the handler and turns its error into one that ends the guest's call. The same table
 * answers which names are reserved, so the two cannot drift apart. Larger data travels as block
 * handles: the guest fills a block and passes its handle as output, error text or HTTP request,
 * and gets handles back for input and replies.
 */
#include "novra-plugins/abi/runtime_functions.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-plugins/abi/http_client.hpp"
#include "novra-plugins/abi/plugin.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins::abi {
namespace {

using Result = std::expected<void, PluginError>;
using Fn = std::function<Result(CurrentPlugin&, wasm::HostCall&, std::span<const wasm::Value>, std::span<wasm::Value>)>;

constexpr wasm::ValType I32 = wasm::ValType::I32;
constexpr wasm::ValType I64 = wasm::ValType::I64;

struct RuntimeFunction {
  const char* name;
  wasm::FuncType type;
  Fn fn;
};

// The span points straight into the guest's memory, so the handlers use it at once and do not keep
// it past the call. A module without a memory gets its own error text.
std::expected<std::span<uint8_t>, PluginError> guest_range(wasm::HostCall& call, uint64_t address, uint64_t length) {
  if (!call.memory) return std::unexpected(PluginError{"the plug-in has no memory"});
  auto view = call.memory->view(address, length);
  if (!view)
    return std::unexpected(PluginError{fmt::format("guest memory access of {} bytes at {} is out of bounds", length, address)});
  return *view;
}

// [offset, offset + length) of the block named by `handle`, all inside it.
std::expected<std::span<uint8_t>, PluginError> block_range(CurrentPlugin& p, uint64_t handle, uint64_t offset,
                                                           uint64_t length) {
  auto bytes = TRY(p.blocks().bytes(handle));
  if (handle == 0 && length > 0) return std::unexpected(PluginError{"memory handle 0 names no block"});
  // Compares by subtraction because offset + length can wrap: offset 2^64 - 2 plus length 4 gives
  // 2, which would look in range. The first test keeps the subtraction from going below zero. In a
  // 10-byte block, offset 8 with length 4 fails because 4 > 2, while offset 10 with length 0
  // passes.
  if (offset > bytes.size() || length > bytes.size() - offset)
    return std::unexpected(PluginError{fmt::format("access of {} bytes at offset {} is outside memory block {} of {} bytes",
                                       length, offset, handle, bytes.size())});
  return bytes.subspan(offset, length);
}

std::expected<HttpRequest, PluginError> read_http_request(std::string_view text) {
  auto bad_request = [](std::string_view e) { return std::unexpected(PluginError{fmt::format("http_request: bad request: {}", e)}); };
  // The last argument turns exceptions off; bad input then yields a discarded value, which the
  // next line tests.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return bad_request("not valid JSON");
  if (!j.is_object()) return bad_request("expected an object");
  HttpRequest r;
  auto url = j.find("url");
  if (url == j.end() || !url->is_string()) return bad_request("\"url\" must be a string");
  r.url = url->get<std::string>();
  // A null method or headers member counts as absent, so the method stays at its default, GET. Any
  // other wrong type is an error.
  if (auto m = j.find("method"); m != j.end() && !m->is_null()) {
    if (!m->is_string()) return bad_request("\"method\" must be a string");
    r.method = m->get<std::string>();
  }
  if (auto h = j.find("headers"); h != j.end() && !h->is_null()) {
    if (!h->is_object()) return bad_request("\"headers\" must be an object");
    for (auto& [name, value] : h->items()) {
      if (!value.is_string()) return bad_request(fmt::format("header \"{}\" must be a string", name));
      r.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return r;
}

// The first argument names a block with the JSON request, the second a block with the body.
// Keeping the body out of the JSON lets it hold arbitrary bytes without escaping. The result is
// the handle of the response body; status and headers are kept aside for the guest to ask for
// afterwards.
Result http_request(CurrentPlugin& p, std::span<const wasm::Value> args, std::span<wasm::Value> results) {
  auto text = TRY(p.read_text(args[0].bits));
  auto request = TRY(read_http_request(text));
  auto body = TRY(p.read_bytes(args[1].bits));
  request.body.assign(reinterpret_cast<const char*>(body.data()), body.size());
  HttpLimits limits;
  // Without a call deadline a request still cannot hang the plug-in forever.
  limits.deadline = p.deadline().value_or(std::chrono::steady_clock::now() + std::chrono::minutes(5));
  auto response = TRY(http_fetch(request, p.http_access(), limits));
  // Writes the body before the new status and headers are stored, so they are recorded only once
  // the guest's reply block exists.
  auto handle = TRY(p.write_reply(response.body));
  p.keep_http_answer(HttpAnswerHead{response.status, std::move(response.headers)});
  results[0] = wasm::Value::i64(static_cast<int64_t>(handle));
  return {};
}

Result http_headers(CurrentPlugin& p, std::span<wasm::Value> results) {
  const auto& answer = p.http_answer();
  // With no answer to report, the guest gets handle 0 rather than an error.
  if (!answer || answer->status == 0) {
    results[0] = wasm::Value::i64(0);
    return {};
  }
  nlohmann::json j = nlohmann::json::object();
  // Relies on http_fetch() having lower-cased the names. Two "vary" headers with "accept" and
  // "origin" become the single value "accept, origin".
  for (const auto& [name, value] : answer->headers) {
    // Repeated headers are joined the way HTTP allows for most of them.
    if (j.contains(name)) j[name] = j[name].get<std::string>() + ", " + value;
    else j[name] = value;
  }
  auto handle = TRY(p.write_reply(j.dump()));
  results[0] = wasm::Value::i64(static_cast<int64_t>(handle));
  return {};
}

// Built on first use and never changed afterwards, so pointers to its entries stay valid. Handlers
// index their arguments without checking the count; the signature beside each one is what
// guarantees it, so the two must be changed together.
const std::vector<RuntimeFunction>& runtime_functions() {
  static const std::vector<RuntimeFunction> table = {
      {"novra_alloc", {{I64}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value> r) -> Result {
         auto h = TRY(p.blocks().allocate(a[0].bits));
         r[0] = wasm::Value::i64(static_cast<int64_t>(h));
         return {};
       }},
      {"novra_free", {{I64}, {}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         p.blocks().free(a[0].bits);
         return {};
       }},
      {"novra_length", {{I64}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value> r) -> Result {
         auto n = TRY(p.blocks().length(a[0].bits));
         r[0] = wasm::Value::i64(static_cast<int64_t>(n));
         return {};
       }},
      {"novra_read", {{I64, I64, I32, I32}, {}},
       [](CurrentPlugin& p, wasm::HostCall& call, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         // Goes through uint32_t because guest addresses and lengths are unsigned: 0x80000000 must
         // mean 2147483648, not a negative number that widens to a huge one.
         uint64_t length = static_cast<uint32_t>(a[3].bits);
         auto dst = TRY(guest_range(call, static_cast<uint32_t>(a[2].bits), length));
         auto src = TRY(block_range(p, a[0].bits, a[1].bits, length));
         // Both ranges are checked before a byte moves. An empty span may have a null data
         // pointer, which memcpy must not be given even for zero bytes.
         if (length) std::memcpy(dst.data(), src.data(), length);
         return {};
       }},
      {"novra_write", {{I64, I64, I32, I32}, {}},
       [](CurrentPlugin& p, wasm::HostCall& call, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         uint64_t length = static_cast<uint32_t>(a[3].bits);
         // The mirror of novra_read: here the guest's memory is the source, and a failed check
         // leaves the block unchanged.
         auto src = TRY(guest_range(call, static_cast<uint32_t>(a[2].bits), length));
         auto dst = TRY(block_range(p, a[0].bits, a[1].bits, length));
         if (length) std::memcpy(dst.data(), src.data(), length);
         return {};
       }},
      {"novra_load_u8", {{I64}, {I32}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value> r) -> Result {
         auto b = TRY(p.blocks().at_address(a[0].bits, 1));
         r[0] = wasm::Value::i32(b[0]);
         return {};
       }},
      {"novra_load_u64", {{I64}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value> r) -> Result {
         // The width is passed along so that the lookup covers all eight bytes, not only the
         // first.
         auto b = TRY(p.blocks().at_address(a[0].bits, 8));
         uint64_t v;
         // Copied instead of read through a cast pointer, since the address need not be aligned
         // for a 64-bit value. The bytes are taken in the host's order, as novra_store_u64 writes
         // them.
         std::memcpy(&v, b.data(), 8);
         r[0] = wasm::Value::i64(static_cast<int64_t>(v));
         return {};
       }},
      {"novra_store_u8", {{I64, I32}, {}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         auto b = TRY(p.blocks().at_address(a[0].bits, 1));
         // Keeps the low eight bits only: storing 0x1FF writes 0xFF.
         b[0] = static_cast<uint8_t>(a[1].bits);
         return {};
       }},
      {"novra_store_u64", {{I64, I64}, {}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         auto b = TRY(p.blocks().at_address(a[0].bits, 8));
         uint64_t v = a[1].bits;
         std::memcpy(b.data(), &v, 8);
         return {};
       }},
      {"novra_input", {{}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value>, std::span<wasm::Value> r) -> Result {
         auto h = TRY(p.input_handle());
         r[0] = wasm::Value::i64(static_cast<int64_t>(h));
         return {};
       }},
      {"novra_output_set", {{I64}, {}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         auto b = TRY(p.read_bytes(a[0].bits));
         // Tested before the copy, so an oversized output is never duplicated. An output of
         // exactly the limit is allowed.
         if (b.size() > p.output_limit())
           return std::unexpected(PluginError{fmt::format("an output of {} bytes is larger than the limit of {} bytes", b.size(),
                                              p.output_limit())});
         // The output is a copy, so the guest may free or reuse the block afterwards.
         p.set_output(std::vector<uint8_t>(b.begin(), b.end()));
         return {};
       }},
      {"novra_error_set", {{I64}, {}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value>) -> Result {
         auto t = TRY(p.read_text(a[0].bits));
         // Only records the text; the guest keeps running. finish_call() uses it if the export
         // then returns or exits with a non-zero code.
         p.set_error(std::string(t));
         return {};
       }},
      {"novra_http_request", {{I64, I64}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value> a, std::span<wasm::Value> r) -> Result {
         return http_request(p, a, r);
       }},
      {"novra_http_status_code", {{}, {I32}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value>, std::span<wasm::Value> r) -> Result {
         // Status 0 tells the guest that there is no HTTP answer, matching handle 0 from
         // novra_http_headers.
         r[0] = wasm::Value::i32(static_cast<int32_t>(p.http_answer() ? p.http_answer()->status : 0));
         return {};
       }},
      {"novra_http_headers", {{}, {I64}},
       [](CurrentPlugin& p, wasm::HostCall&, std::span<const wasm::Value>, std::span<wasm::Value> r) -> Result {
         return http_headers(p, r);
       }},
  };
  return table;
}

}  // namespace

void add_runtime_functions(wasm::Imports& imports, const std::shared_ptr<CurrentPlugin>& plugin) {
  for (const RuntimeFunction& f : runtime_functions()) {
    // Points into the static table, which outlives every closure, so the handler need not be
    // copied for each plug-in.
    const Fn* fn = &f.fn;
    imports.add_function(std::string(kImportNamespace), f.name, f.type,
                         [plugin, fn](wasm::HostCall& call, std::span<const wasm::Value> args,
                                      std::span<wasm::Value> results) -> std::expected<void, wasm::Error> {
                           // Repeated on every entry because the memory belongs to this particular
                           // call; a handler that runs without it could see the pointer left by an
                           // earlier one.
                           plugin->enter_host_call(call.memory);
                           auto done = (*fn)(*plugin, call, args, results);
                           if (!done) return std::unexpected(wasm::Error{wasm::ErrorKind::HostError, std::move(done).error().text});
                           return {};
                         });
  }
}

// Compares the text exactly, including letter case: "novra_read" is reserved, "Novra_Read" is not.
bool is_runtime_function(std::string_view name) {
  for (const RuntimeFunction& f : runtime_functions())
    if (name == f.name) return true;
  return false;
}

}  // namespace novra::plugins::abi
