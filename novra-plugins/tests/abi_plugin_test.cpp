/*
 * Runs a real guest module through the plug-in host and checks calls, host functions, limits and
 * HTTP access from the outside. A call hands input bytes to a named export and returns its output
 * bytes or an error text; in between, the guest may call host functions, which pass data by block
 * handle. The PluginCalls fixture builds plug-ins from one set of test host functions and collects
 * their printed output, and PluginHttp adds a loopback server. A plug-in runs one call at a time
 * and keeps its module state between calls.
 */
#include "novra-plugins/abi/plugin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "novra-wasm/tests/host/guest_paths.hpp"
#include "testing/loopback_http_server.hpp"

namespace novra::plugins::abi {
namespace {

using namespace std::chrono_literals;

// Makes a view and not a copy, so the text must live until the call returns. A temporary string
// built inside the same call expression does, since it lasts to the end of the full expression.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The user context of the test host functions: its own state, shared by
// nothing else.
struct DoubleContext {
  std::string separator;
  // Goes up with each run of test_double. The fixture hands the same context to all plug-ins it
  // makes, so the count covers them together.
  int calls = 0;
};

// Where test_nested sends its call; test_wait says it has arrived and
// waits for `release`.
struct NestedTarget {
  // Not owned, and read when test_nested runs, so a test can change the target after the plug-in
  // using it has been created.
  Plugin* plugin = nullptr;
  // A promise can be fulfilled once, so test_wait may run once per target; a second set_value
  // would throw.
  std::promise<void> arrived;
  // Must be given a valid future before the guest calls test_wait, because waiting on an empty
  // shared_future is undefined.
  std::shared_future<void> release;
};

// Each entry gives a name, the number of parameters and results, the callback and its user data,
// which the callback receives as a bare pointer and casts back to its own type. Parameters and
// results are block handles: a callback reads its input by handle, writes a reply block and stores
// that handle in results. A returned error ends the guest's whole call.
std::vector<HostFunctionDef> test_functions(std::shared_ptr<DoubleContext> ctx,
                                            std::shared_ptr<NestedTarget> nested = std::make_shared<NestedTarget>()) {
  std::vector<HostFunctionDef> fns;
  fns.push_back({"test_nested", 1, 1,
                 [](CurrentPlugin& p, void* user, std::span<const uint64_t> params,
                    std::span<uint64_t> results) -> std::expected<void, PluginError> {
                   auto* target = static_cast<NestedTarget*>(user);
                   auto text = p.read_bytes(params[0]);
                   if (!text) return std::unexpected(text.error());
                   // The input is copied into a vector of its own, so the nested call does not
                   // depend on a block that belongs to the calling plug-in.
                   std::vector<uint8_t> input(text->begin(), text->end());
                   auto out = target->plugin->call("upper", input);
                   // The inner error is passed on unchanged, which is how a refused nested call
                   // becomes the error of the outer one.
                   if (!out) return std::unexpected(out.error());
                   auto h = p.write_reply(std::span<const uint8_t>(*out));
                   if (!h) return std::unexpected(h.error());
                   results[0] = *h;
                   return {};
                 },
                 nested});
  fns.push_back({"test_wait", 0, 0,
                 [](CurrentPlugin&, void* user, std::span<const uint64_t>,
                    std::span<uint64_t>) -> std::expected<void, PluginError> {
                   auto* target = static_cast<NestedTarget*>(user);
                   // Arrival must be announced before waiting. The test holds back the release
                   // until it has seen the arrival, so the other order would leave both sides
                   // waiting.
                   target->arrived.set_value();
                   target->release.wait();
                   return {};
                 },
                 nested});
  fns.push_back({"test_double", 1, 1,
                 [](CurrentPlugin& p, void* user, std::span<const uint64_t> params,
                    std::span<uint64_t> results) -> std::expected<void, PluginError> {
                   auto* c = static_cast<DoubleContext*>(user);
                   ++c->calls;
                   auto text = p.read_text(params[0]);
                   if (!text) return std::unexpected(text.error());
                   // With the separator "+", "ab" becomes "ab+ab". Empty text gets an empty reply
                   // instead of a lone separator, which lets a test see the handle that stands for
                   // an empty reply.
                   std::string reply = text->empty() ? "" : std::string(*text) + c->separator + std::string(*text);
                   auto h = p.write_reply(reply);
                   if (!h) return std::unexpected(h.error());
                   results[0] = *h;
                   return {};
                 },
                 ctx});
  fns.push_back({"test_fail", 1, 0,
                 [](CurrentPlugin& p, void*, std::span<const uint64_t> params,
                    std::span<uint64_t>) -> std::expected<void, PluginError> {
                   // The guest's text becomes part of the error, so a test can tell that the
                   // message came from this call and reached the caller whole.
                   auto text = p.read_text(params[0]);
                   return std::unexpected(PluginError{fmt::format("capability '{}' not granted to plugin 'demo'",
                                                                  text ? *text : "?")});
                 },
                 nullptr});
  fns.push_back({"test_add", 2, 1,
                 [](CurrentPlugin& p, void*, std::span<const uint64_t> params,
                    std::span<uint64_t> results) -> std::expected<void, PluginError> {
                   auto a = p.read_text(params[0]);
                   auto b = p.read_text(params[1]);
                   if (!a || !b) return std::unexpected(PluginError{"bad argument"});
                   // std::stoi throws on text that does not begin with a number, so the guest has
                   // to pass numerals in both blocks.
                   auto h = p.write_reply(std::to_string(std::stoi(std::string(*a)) + std::stoi(std::string(*b))));
                   if (!h) return std::unexpected(h.error());
                   results[0] = *h;
                   return {};
                 },
                 nullptr});
  return fns;
}

class PluginCalls : public ::testing::Test {
 protected:
  // Returns null after recording a failure, so callers must check the pointer before using it. The
  // options come by value because the output sink is replaced here, whatever the caller had set.
  std::unique_ptr<Plugin> make(PluginOptions options = {},
                               std::shared_ptr<NestedTarget> nested = std::make_shared<NestedTarget>()) {
    options.output = [this](int stream, std::string_view s) {
      // The sink runs during a call, and one test makes calls on other threads, so the log is
      // guarded by a mutex.
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(stream, std::string(s));
    };
    auto p = Plugin::load(wasm::testing::guest_path("plugin_guest.wasm"), test_functions(context_, nested), std::move(options));
    EXPECT_TRUE(p) << (p ? "" : p.error().text);
    return p ? std::move(*p) : nullptr;
  }

  std::shared_ptr<DoubleContext> context_ = std::make_shared<DoubleContext>(DoubleContext{"+", 0});
  std::mutex log_mutex_;
  std::vector<std::pair<int, std::string>> log_;
};

TEST_F(PluginCalls, InputComesBackAsOutput) {
  auto p = make();
  ASSERT_TRUE(p);
  // The conversion from a literal to string_view stops at the first NUL, so the guest receives the
  // six bytes of "hello " and that is what comes back.
  auto r = p->call("echo", bytes_of("hello \0 bytes"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "hello ");
  // The explicit length keeps the NUL inside the string. Together with the byte 0xff, which never
  // occurs in UTF-8, it shows that input and output are plain bytes and not text.
  std::string binary("a\0b\xff", 4);
  r = p->call("echo", bytes_of(binary));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), binary);
  r = p->call("upper", bytes_of("shout"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "SHOUT");
  r = p->call("echo", {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->empty());
}

TEST_F(PluginCalls, LargeInputAndOutput) {
  auto p = make();
  ASSERT_TRUE(p);
  std::string big(3 << 20, 'q');
  // One byte in each 4096 differs from the filler, starting with a, o, c, so a chunk that is lost
  // or copied to a neighbouring place changes the result.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  auto r = p->call("echo", bytes_of(big));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), big);
}

TEST_F(PluginCalls, MemoryCeilingBoundsTheGuest) {
  PluginOptions options;
  options.max_memory_pages = 40;  // 2.5 MiB
  auto p = make(options);
  ASSERT_TRUE(p);
  std::string small(1000, 's');
  auto ok = p->call("echo", bytes_of(small));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(text_of(*ok), small);
  // 3 MiB fill 48 pages of 64 KiB, more than the 40 allowed. The small call before it shows that
  // the ceiling leaves room for ordinary work, so the failure comes from the size of the input.
  std::string big(3 << 20, 'b');
  auto r = p->call("echo", bytes_of(big));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "out of memory");
}

TEST_F(PluginCalls, ModuleStateLastsAcrossCalls) {
  auto p = make();
  ASSERT_TRUE(p);
  // Both calls go to the same instance. A module instantiated anew for each call would answer 1
  // twice.
  EXPECT_EQ(text_of(p->call("count", {}).value()), "1");
  EXPECT_EQ(text_of(p->call("count", {}).value()), "2");
}

TEST_F(PluginCalls, BlockFunctions) {
  auto p = make();
  ASSERT_TRUE(p);
  // The checks themselves run inside the guest, which writes its findings as text. Comparing the
  // whole text at once means a change in the guest's wording has to be matched here.
  auto r = p->call("blocks", {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r),
            "distinct=1 empty=0 len=10,3\n"
            "bytes=01X3456789 u8=9\n"
            "u64=1122334455667788 zero=0\n"
            "reused=1\n");
}

// Two different mistakes give two different texts: a handle that belongs to no block, and an
// access that leaves a block. The second call uses the same plug-in, so the first failure must not
// keep it from running.
TEST_F(PluginCalls, HandlesThatNameNoBlockFailTheCall) {
  auto p = make();
  ASSERT_TRUE(p);
  auto r = p->call("bad_handle", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("names no block"), std::string::npos) << r.error().text;
  r = p->call("out_of_block", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("outside memory block"), std::string::npos) << r.error().text;
}

TEST_F(PluginCalls, HostFunctionsGetTheirOwnContextAndHandles) {
  auto p = make();
  ASSERT_TRUE(p);
  auto r = p->call("host_double", bytes_of("ab"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "handle=set text=ab+ab");
  r = p->call("host_double", {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "handle=zero text=") << "an empty reply is the handle 0";
  // The call with empty input counts too: the host function ran and replied with nothing, it was
  // not skipped.
  EXPECT_EQ(context_->calls, 2);
  r = p->call("host_add", {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "42");
}

TEST_F(PluginCalls, FailingHostFunctionEndsTheWholeCallWithItsText) {
  auto p = make();
  ASSERT_TRUE(p);
  auto r = p->call("host_fail", bytes_of("kv"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "capability 'kv' not granted to plugin 'demo'");
  // The plug-in still answers afterwards (its owner may keep or drop it).
  EXPECT_TRUE(p->call("echo", bytes_of("x")));
}

TEST_F(PluginCalls, HostFunctionMayCallAnotherPluginButNotReenterItsOwn) {
  // The other plug-in is declared before p and so is destroyed after it, which keeps the bare
  // pointer in the target valid for as long as p can use it.
  auto other = make();
  auto target = std::make_shared<NestedTarget>();
  target->plugin = other.get();
  auto p = make({}, target);
  ASSERT_TRUE(p && other);
  auto r = p->call("nested", bytes_of("quiet"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "QUIET");

  // The target now points back at the caller, so the inner call finds its own plug-in busy. It
  // must be refused and not wait, since the outer call cannot finish before the inner one returns.
  target->plugin = p.get();
  auto again = p->call("nested", bytes_of("quiet"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "the plug-in is already running a call");
  // The refused inner call left the outer one's state alone, and the plug-in is free again.
  r = p->call("echo", bytes_of("still here"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "still here");
}

TEST_F(PluginCalls, SecondCallFromAnotherThreadIsRefusedWhileOneRuns) {
  auto target = std::make_shared<NestedTarget>();
  std::promise<void> release;
  // The future has to be in place before the first call starts, because test_wait uses it as soon
  // as it has announced its arrival.
  target->release = release.get_future().share();
  auto arrived = target->arrived.get_future();
  auto p = make({}, target);
  ASSERT_TRUE(p);
  auto first = std::async(std::launch::async, [&] { return p->call("wait", {}); });
  arrived.wait();  // the first call is now inside its host function
  // Taking the result at once means that this call has come and gone while the first is still held
  // in its host function.
  auto second = std::async(std::launch::async, [&] { return p->call("echo", bytes_of("intruder")); }).get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "the plug-in is already running a call");
  // The release must come before first.get(), which otherwise would wait for a call that cannot
  // end.
  release.set_value();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "released") << "the refused call did not disturb the running one";
}

// Without a text from the guest, the error quotes the code, and -2 shows that it is read as a
// signed number. A text set by the guest takes the place of that sentence, and leaving through
// exit with 5 reads the same as returning a code.
TEST_F(PluginCalls, ReturnCodesAndErrorTexts) {
  auto p = make();
  ASSERT_TRUE(p);
  struct Case {
    const char* export_name;
    const char* error;
  } cases[] = {
      {"code7", "Returned non-zero exit code: 7"},
      {"code_negative", "Returned non-zero exit code: -2"},
      {"fail_text", "the input was not understood"},
      {"exit5", "Returned non-zero exit code: 5"},
  };
  for (const auto& c : cases) {
    auto r = p->call(c.export_name, {});
    ASSERT_FALSE(r) << c.export_name;
    EXPECT_EQ(r.error().text, c.error) << c.export_name;
  }
  // The error text of one call does not leak into the next.
  auto fresh = make();
  ASSERT_TRUE(fresh);
  // The order matters: the text is set first, so that the code-only failure after it would show
  // the old text if it were still held.
  ASSERT_FALSE(fresh->call("fail_text", {}));
  EXPECT_EQ(fresh->call("code7", {}).error().text, "Returned non-zero exit code: 7");
}

// Leaving through exit unwinds the guest early. With status 0 the call still succeeds, and output
// set beforehand is delivered.
TEST_F(PluginCalls, ExitWithZeroIsASuccess) {
  auto p = make();
  ASSERT_TRUE(p);
  auto r = p->call("exit0", {});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(text_of(*r), "done early");
}

TEST_F(PluginCalls, TrapsAndMissingOrMistypedExports) {
  auto p = make();
  ASSERT_TRUE(p);
  auto trap = p->call("trap", {});
  ASSERT_FALSE(trap);
  // The wording of a trap is left open and just has to be present, whereas the missing export
  // below has a fixed text.
  EXPECT_FALSE(trap.error().text.empty());
  auto missing = p->call("no_such_export", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "function 'no_such_export' is not exported by the plug-in");
  // The export exists here but has the wrong signature, which is reported differently from a
  // missing one.
  auto typed = p->call("takes_args", {});
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().text.find("must take no parameters"), std::string::npos);
}

TEST_F(PluginCalls, TimeLimitStopsLoopsAndSleeps) {
  PluginOptions options;
  options.timeout = 200ms;
  auto p = make(options);
  ASSERT_TRUE(p);
  // A busy loop and a sleep need different means of interruption, as the loop keeps executing
  // guest code while the sleep is waiting. Both must end with the same text.
  auto spin = p->call("spin", {});
  ASSERT_FALSE(spin);
  EXPECT_EQ(spin.error().text, "time limit exceeded");
  auto sleep = p->call("sleep", {});
  ASSERT_FALSE(sleep);
  EXPECT_EQ(sleep.error().text, "time limit exceeded");
  // A short sleep well inside its limit wakes normally.
  auto relaxed = make();
  ASSERT_TRUE(relaxed);
  auto nap = relaxed->call("nap", {});
  ASSERT_TRUE(nap) << nap.error().text;
  EXPECT_EQ(text_of(*nap), "rested");
}

TEST_F(PluginCalls, StdoutAndStderrGoToTheSink) {
  auto p = make();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->call("say", {}));
  std::lock_guard lock(log_mutex_);
  // Exactly two entries means that each line reached the sink in one piece, tagged 1 for stdout
  // and 2 for stderr, in the order written.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], std::make_pair(1, std::string("to stdout 42\n")));
  EXPECT_EQ(log_[1], std::make_pair(2, std::string("to stderr\n")));
}

TEST_F(PluginCalls, NoFilesystem) {
  auto p = make();
  ASSERT_TRUE(p);
  // The guest makes the attempt itself and reports the outcome, so the call succeeds even though
  // the file access does not.
  EXPECT_EQ(text_of(p->call("no_files", {}).value()), "refused");
}

TEST(PluginCreate, RefusesBadModulesAndBadRegistrations) {
  std::vector<uint8_t> junk{0x00, 0x61, 0x73, 0x6d, 0x02, 0x00, 0x00, 0x00};
  EXPECT_FALSE(Plugin::create(junk, {}, {}));
  EXPECT_FALSE(Plugin::load("/nonexistent/module.wasm", {}, {}));
  auto wasm = wasm::testing::read_bytes(wasm::testing::guest_path("plugin_guest.wasm"));
  // The guest imports test_double and friends; without them it cannot link.
  auto unlinked = Plugin::create(wasm, {}, {});
  ASSERT_FALSE(unlinked);
  EXPECT_NE(unlinked.error().text.find("test_"), std::string::npos) << unlinked.error().text;
  auto noop = [](CurrentPlugin&, void*, std::span<const uint64_t>, std::span<uint64_t>) -> std::expected<void, PluginError> { return {}; };
  auto taken = Plugin::create(wasm, {{"novra_alloc", 1, 1, noop, nullptr}}, {});
  ASSERT_FALSE(taken);
  // The guest's test functions are missing here as well, yet the text is about the name.
  // Registrations are therefore checked before linking, and the duplicate below shows the same.
  EXPECT_EQ(taken.error().text, "host function name 'novra_alloc' is taken by the runtime");
  auto twice = Plugin::create(wasm, {{"x", 0, 0, noop, nullptr}, {"x", 0, 0, noop, nullptr}}, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "host function 'x' is registered twice");
}

class PluginHttp : public PluginCalls {
 protected:
  PluginHttp()
      : server_([this](const novra::testing::HttpRequest& req) {
          if (req.target == "/data") {
            auto res = novra::testing::text_reply(200, "payload");
            // The guest ends its answer with "|header" for replies carrying this header and with a
            // bare "|" for the 404, which shows that response headers reach it.
            res.headers.emplace_back("X-Served-By", "loopback");
            return res;
          }
          if (req.target == "/hop") return novra::testing::redirect_reply(302, server_.url("localhost", "/data"));
          if (req.target == "/near") return novra::testing::redirect_reply(302, server_.url("127.0.0.1", "/data"));
          return novra::testing::text_reply(404, "nothing");
        }) {}

  // The address goes into the JSON text without escaping, which is enough for addresses without
  // quotes or backslashes.
  static std::string request(const std::string& url) { return "{\"url\":\"" + url + "\"}"; }

  novra::testing::LoopbackHttpServer server_;
};

TEST_F(PluginHttp, AllowListDecidesWhatTheGuestReaches) {
  PluginOptions options;
  options.chip_id = "web";
  // Only one of the server's two names is listed, so a request to localhost counts as a foreign
  // host although the same server would answer it.
  options.allowed_hosts = {"127.0.0.1"};
  auto p = make(options);
  ASSERT_TRUE(p);
  auto ok = p->call("http", bytes_of(request(server_.url("127.0.0.1", "/data"))));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(text_of(*ok), "200 payload|header");
  auto missing = p->call("http", bytes_of(request(server_.url("127.0.0.1", "/none"))));
  ASSERT_TRUE(missing) << missing.error().text;
  // A 404 is a normal answer for the guest to handle. By contrast, the refusals below end the
  // guest's call with an error.
  EXPECT_EQ(text_of(*missing), "404 nothing|");
  auto near = p->call("http", bytes_of(request(server_.url("127.0.0.1", "/near"))));
  ASSERT_TRUE(near) << near.error().text;
  EXPECT_EQ(text_of(*near), "200 payload|header");

  auto off = p->call("http", bytes_of(request(server_.url("localhost", "/data"))));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text, "plugin 'web' did not declare the 'http:localhost' capability");
  // The first address is listed and is answered; the redirect it returns leads to localhost and is
  // refused with the same text as a direct request.
  auto hop = p->call("http", bytes_of(request(server_.url("127.0.0.1", "/hop"))));
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error().text, "plugin 'web' did not declare the 'http:localhost' capability");
  auto file = p->call("http", bytes_of(request("file:///etc/passwd")));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text, "HTTP request refused: scheme 'file' is not allowed");
  // A request without an address is turned down while its JSON is being read, and the text names
  // the field at fault.
  auto bad = p->call("http", bytes_of("{\"method\":\"GET\"}"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "http_request: bad request: \"url\" must be a string");
}

TEST_F(PluginHttp, NoListReachesNothing) {
  auto p = make();
  ASSERT_TRUE(p);
  // Without declared hosts the default is to refuse, and the count of zero shows that the server
  // was never contacted.
  auto r = p->call("http", bytes_of(request(server_.url("127.0.0.1", "/data"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(server_.requests(), 0u);
}

}  // namespace
}  // namespace novra::plugins::abi
