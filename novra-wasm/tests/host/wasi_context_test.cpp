/*
 * Calls the WASI functions of WasiContext directly, with no guest module, and checks both the
 * errno they return and the bytes they leave in guest memory. The fixture owns 64 KiB of memory; a
 * test stores its argument structures there at fixed addresses, passes those addresses as 64-bit
 * integers and reads the results back from memory. Output, input and interruption are simulated by
 * lambdas given to the config or the context. The last test leaves the context aside and checks
 * the table of functions by name.
 */
#include "novra-wasm/wasi/wasi_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "novra-wasm/wasi/wasi_functions.hpp"

namespace novra::wasm::wasi {
namespace {

using namespace std::chrono_literals;

class Wasi : public ::testing::Test {
 protected:
  Wasi() : bytes_(65536, 0), memory_(std::span(bytes_)) {}

  // Takes a pointer to member so that one helper serves the functions that answer with an errno. A
  // result that stops the call instead fails the expectation and is then reported as success, so
  // the failure shows here and not in the caller's comparison.
  Errno call(WasiContext& ctx, Outcome (WasiContext::*fn)(const GuestMemory&, Args),
             std::vector<uint64_t> args) {
    auto r = (ctx.*fn)(memory_, Args(args));
    EXPECT_TRUE(r.has_value());
    return r.value_or(Errno::success);
  }
  template <typename T>
  T at(uint32_t address) {
    // The load is dereferenced unchecked, so the address plus the size of T must stay within the
    // 65536 bytes.
    return *memory_.load<T>(address);
  }
  void put_text(uint32_t address, std::string_view s) {
    memory_.write(address, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  std::string text_at(uint32_t address, size_t n) { return std::string(*memory_.text(address, n)); }

  // Must stay declared before memory_, which is built over a span of it, because members are
  // initialised in declaration order. What a context writes through memory_ can be read here
  // directly, as the random test does.
  std::vector<uint8_t> bytes_;
  GuestMemory memory_;
};

TEST_F(Wasi, ChipsGetNoArgumentsAndNoEnvironment) {
  WasiContext ctx{WasiConfig{}};
  EXPECT_EQ(call(ctx, &WasiContext::args_sizes_get, {100, 104}), Errno::success);
  EXPECT_EQ(at<uint32_t>(100), 0u);
  EXPECT_EQ(at<uint32_t>(104), 0u);
  EXPECT_EQ(call(ctx, &WasiContext::environ_sizes_get, {100, 104}), Errno::success);
  EXPECT_EQ(at<uint32_t>(100), 0u);
}

TEST_F(Wasi, ArgumentsAreLaidOutAsNulTerminatedStrings) {
  WasiConfig config;
  config.args = {"prog", "", "two words"};
  WasiContext ctx(config);
  EXPECT_EQ(call(ctx, &WasiContext::args_sizes_get, {100, 104}), Errno::success);
  EXPECT_EQ(at<uint32_t>(100), 3u);
  // Each string is counted with its terminating NUL: "prog" takes 5, the empty string 1 and "two
  // words" 10, 16 bytes in all.
  EXPECT_EQ(at<uint32_t>(104), 5u + 1u + 10u);
  EXPECT_EQ(call(ctx, &WasiContext::args_get, {200, 300}), Errno::success);
  // The pointers lie 4 bytes apart from 200 on and the strings are packed from 300 on, so they
  // start at 300, 300 + 5 = 305 and 305 + 1 = 306.
  EXPECT_EQ(at<uint32_t>(200), 300u);
  EXPECT_EQ(at<uint32_t>(204), 305u);
  EXPECT_EQ(at<uint32_t>(208), 306u);
  // The explicit length 16 is needed because the text holds NULs, at the first of which a plain
  // literal would end.
  EXPECT_EQ(text_at(300, 16), std::string("prog\0\0two words\0", 16));
  // Three pointers need 12 bytes, and only 2 are left from 65534 to the end of memory.
  EXPECT_EQ(call(ctx, &WasiContext::args_get, {65534, 300}), Errno::fault);
}

TEST_F(Wasi, WritesGoToTheSinkOfTheirStream) {
  std::vector<std::pair<int, std::string>> seen;
  WasiConfig config;
  // Copies the text, since a string_view does not keep the bytes it points to alive.
  config.output = [&](int stream, std::string_view s) { seen.emplace_back(stream, std::string(s)); };
  WasiContext ctx(config);
  put_text(1000, "hello ");
  put_text(1100, "world\n");
  // two iovecs at 500
  memory_.store<uint32_t>(500, 1000);
  // An iovec is a 4-byte address followed by a 4-byte length, so the second one starts at 508.
  memory_.store<uint32_t>(504, 6);
  memory_.store<uint32_t>(508, 1100);
  memory_.store<uint32_t>(512, 6);
  // The arguments are the descriptor, the address of the iovecs, their number, and the address
  // that receives the byte count.
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {1, 500, 2, 600}), Errno::success);
  EXPECT_EQ(at<uint32_t>(600), 12u);
  // Starting at 508 with a count of 1 picks the second iovec alone.
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {2, 508, 1, 600}), Errno::success);
  ASSERT_EQ(seen.size(), 2u);
  // The two iovecs reach the sink joined, as one call with 12 bytes.
  EXPECT_EQ(seen[0], std::make_pair(1, std::string("hello world\n")));
  EXPECT_EQ(seen[1], std::make_pair(2, std::string("world\n")));

  // Descriptor 0 is open but only for reading, and 3 is not open; both answer badf.
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {0, 500, 1, 600}), Errno::badf);
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {3, 500, 1, 600}), Errno::badf);
  // 65530 + 100 = 65630, which is beyond 65536.
  memory_.store<uint32_t>(516, 65530);
  memory_.store<uint32_t>(520, 100);  // runs past the end of memory
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {1, 516, 1, 600}), Errno::fault);
  EXPECT_EQ(seen.size(), 2u) << "nothing of a faulting write reaches the sink";
}

TEST_F(Wasi, StdinWithoutASourceIsAtEndOfFile) {
  WasiContext ctx{WasiConfig{}};
  memory_.store<uint32_t>(500, 1000);
  memory_.store<uint32_t>(504, 64);
  // A nonzero value beforehand proves that the 0 read back was written by the call.
  memory_.store<uint32_t>(600, 77);
  EXPECT_EQ(call(ctx, &WasiContext::fd_read, {0, 500, 1, 600}), Errno::success);
  EXPECT_EQ(at<uint32_t>(600), 0u);
  EXPECT_EQ(call(ctx, &WasiContext::fd_read, {1, 500, 1, 600}), Errno::badf);
}

TEST_F(Wasi, StdinReadsFromItsSource) {
  std::string data = "abcdefgh";
  size_t pos = 0;
  WasiConfig config;
  config.input = [&](std::span<uint8_t> buf) -> std::expected<size_t, Errno> {
    // Hands out what is left, up to the buffer's size, and 0 once the data is used up. Since pos
    // carries over, it makes no difference whether the source is asked once or several times.
    size_t n = std::min(buf.size(), data.size() - pos);
    std::memcpy(buf.data(), data.data() + pos, n);
    pos += n;
    return n;
  };
  WasiContext ctx(config);
  memory_.store<uint32_t>(500, 1000);
  memory_.store<uint32_t>(504, 3);
  memory_.store<uint32_t>(508, 1100);
  memory_.store<uint32_t>(512, 100);
  EXPECT_EQ(call(ctx, &WasiContext::fd_read, {0, 500, 2, 600}), Errno::success);
  // The first buffer takes its full 3 bytes and the second the remaining 5 of its 100, so 8 are
  // reported.
  EXPECT_EQ(at<uint32_t>(600), 8u);
  EXPECT_EQ(text_at(1000, 3), "abc");
  EXPECT_EQ(text_at(1100, 5), "defgh");
}

TEST_F(Wasi, NoFolderNoFileNoSocket) {
  WasiContext ctx{WasiConfig{}};
  put_text(1000, "etc/passwd");
  // A C library looks for preopened folders from descriptor 3 upwards, and badf tells it that
  // there are none.
  EXPECT_EQ(call(ctx, &WasiContext::fd_prestat_get, {3, 100}), Errno::badf);
  // The expected errno depends on the descriptor. One that is not open gives badf, even as the
  // second descriptor of path_rename. An open standard stream gives the reason it cannot serve:
  // notcapable for paths, notdir for listing, spipe for seeking and notsock for sockets.
  // proc_raise takes no descriptor and is refused as nosys.
  struct Case {
    Outcome (WasiContext::*fn)(const GuestMemory&, Args);
    std::vector<uint64_t> args;
    Errno expected;
  } cases[] = {
      {&WasiContext::path_open, {3, 0, 1000, 10, 0, ~0ull, ~0ull, 0, 100}, Errno::badf},
      {&WasiContext::path_open, {0, 0, 1000, 10, 0, ~0ull, ~0ull, 0, 100}, Errno::notcapable},
      {&WasiContext::path_create_directory, {1, 1000, 10}, Errno::notcapable},
      {&WasiContext::path_unlink_file, {7, 1000, 10}, Errno::badf},
      {&WasiContext::path_filestat_get, {2, 0, 1000, 10, 100}, Errno::notcapable},
      {&WasiContext::path_rename, {0, 1000, 10, 9, 1000, 10}, Errno::badf},
      {&WasiContext::path_symlink, {1000, 10, 1, 1000, 10}, Errno::notcapable},
      {&WasiContext::fd_readdir, {1, 1000, 100, 0, 100}, Errno::notdir},
      {&WasiContext::fd_seek, {1, 0, 0, 100}, Errno::spipe},
      {&WasiContext::fd_seek, {5, 0, 0, 100}, Errno::badf},
      {&WasiContext::sock_accept, {0, 0, 100}, Errno::notsock},
      {&WasiContext::sock_recv, {4, 0, 0, 0, 0, 0}, Errno::badf},
      {&WasiContext::sock_send, {1, 0, 0, 0, 0}, Errno::notsock},
      {&WasiContext::sock_shutdown, {2, 0}, Errno::notsock},
      {&WasiContext::proc_raise, {6}, Errno::nosys},
  };
  for (const auto& c : cases) EXPECT_EQ(call(ctx, c.fn, c.args), c.expected);
}

TEST_F(Wasi, StdioLooksLikeATerminalToTheGuest) {
  WasiContext ctx{WasiConfig{}};
  EXPECT_EQ(call(ctx, &WasiContext::fd_fdstat_get, {1, 800}), Errno::success);
  EXPECT_EQ(at<uint8_t>(800), static_cast<uint8_t>(Filetype::character_device));
  // The base rights lie 8 bytes into the fdstat structure at 800, whose first byte is the file
  // type.
  uint64_t r = at<uint64_t>(808);
  EXPECT_TRUE(r & rights::fd_write);
  // The C library's isatty wants a character device without the rights to seek and tell, so
  // granting either would turn the guest's stdout from line buffering to full buffering.
  EXPECT_FALSE(r & (rights::fd_seek | rights::fd_tell));
  EXPECT_EQ(call(ctx, &WasiContext::fd_fdstat_get, {3, 800}), Errno::badf);
}

TEST_F(Wasi, ClosedAndRenumberedDescriptors) {
  int writes_to_2 = 0;
  WasiConfig config;
  config.output = [&](int stream, std::string_view) { writes_to_2 += stream == 2; };
  WasiContext ctx(config);
  memory_.store<uint32_t>(500, 1000);
  memory_.store<uint32_t>(504, 1);
  // Moves descriptor 2 onto 1: from here on 1 leads to stderr and 2 is closed, which the two
  // writes below show.
  EXPECT_EQ(call(ctx, &WasiContext::fd_renumber, {2, 1}), Errno::success);
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {1, 500, 1, 600}), Errno::success);
  EXPECT_EQ(writes_to_2, 1) << "fd 1 now stands for stderr";
  EXPECT_EQ(call(ctx, &WasiContext::fd_write, {2, 500, 1, 600}), Errno::badf);
  EXPECT_EQ(call(ctx, &WasiContext::fd_close, {1}), Errno::success);
  EXPECT_EQ(call(ctx, &WasiContext::fd_close, {1}), Errno::badf);
  // Descriptor 0 is still open, so the refusal comes from the target 5, which is not.
  EXPECT_EQ(call(ctx, &WasiContext::fd_renumber, {0, 5}), Errno::badf);
}

TEST_F(Wasi, ClocksAdvanceAndRandomFills) {
  WasiContext ctx{WasiConfig{}};
  EXPECT_EQ(call(ctx, &WasiContext::clock_time_get, {1, 0, 800}), Errno::success);
  uint64_t t0 = at<uint64_t>(800);
  EXPECT_EQ(call(ctx, &WasiContext::clock_time_get, {1, 0, 800}), Errno::success);
  // The clock is monotonic, but two readings may be equal, hence GE and not GT.
  EXPECT_GE(at<uint64_t>(800), t0);
  EXPECT_EQ(call(ctx, &WasiContext::clock_time_get, {0, 0, 800}), Errno::success);
  // 1.6 * 10^18 ns is a moment in 2020; a result in seconds or milliseconds would fall far short
  // of it.
  EXPECT_GT(at<uint64_t>(800), 1'600'000'000ull * 1'000'000'000ull);
  EXPECT_EQ(call(ctx, &WasiContext::clock_time_get, {9, 0, 800}), Errno::inval);
  EXPECT_EQ(call(ctx, &WasiContext::clock_res_get, {1, 800}), Errno::success);
  EXPECT_GT(at<uint64_t>(800), 0u);

  EXPECT_EQ(call(ctx, &WasiContext::random_get, {2000, 256}), Errno::success);
  int zeros = 0;
  for (int i = 0; i < 256; ++i) zeros += bytes_[2000 + i] == 0;
  // Memory starts out zeroed, so bytes left unfilled count as zeros. Random data holds about one
  // zero in 256 bytes, which makes 32 a bound that chance will not reach.
  EXPECT_LT(zeros, 32);
  EXPECT_EQ(call(ctx, &WasiContext::random_get, {65500, 100}), Errno::fault);
}

TEST_F(Wasi, ProcExitStopsTheCallWithItsCode) {
  WasiContext ctx{WasiConfig{}};
  std::vector<uint64_t> args{42};
  // Called without the helper, which expects an errno, whereas this function always ends the call
  // with a Stop.
  auto r = ctx.proc_exit(memory_, Args(args));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Stop::Kind::exit);
  EXPECT_EQ(r.error().exit_code, 42u);
}

// Writes one 48-byte clock subscription: userdata at 0, the tag 0 for a clock at 8, the clock id
// at 16, the timeout in nanoseconds at 24, the precision at 32 and the flags at 40. Consecutive
// subscriptions therefore start 48 bytes apart, as at 1000 and 1048.
void put_clock_subscription(GuestMemory& m, uint32_t at, uint64_t userdata, uint32_t clock, uint64_t timeout,
                            uint16_t flags) {
  m.store<uint64_t>(at, userdata);
  m.store<uint8_t>(at + 8, 0);
  m.store<uint32_t>(at + 16, clock);
  m.store<uint64_t>(at + 24, timeout);
  m.store<uint64_t>(at + 32, 0);
  m.store<uint16_t>(at + 40, flags);
}

TEST_F(Wasi, PollSleepsUntilTheEarliestClock) {
  WasiContext ctx{WasiConfig{}};
  put_clock_subscription(memory_, 1000, 11, 1, 30'000'000, 0);   // 30 ms
  put_clock_subscription(memory_, 1048, 22, 1, 5'000'000'000, 0);  // 5 s
  auto start = std::chrono::steady_clock::now();
  // The arguments are the subscriptions, the room for events, the number of subscriptions, and the
  // address that receives the number of events.
  EXPECT_EQ(call(ctx, &WasiContext::poll_oneoff, {1000, 2000, 2, 900}), Errno::success);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(at<uint32_t>(900), 1u);
  // An event carries the userdata of its subscription at 0, the errno at 8 and the type at 10.
  // Only the 30 ms clock is due, so the single event bears 11.
  EXPECT_EQ(at<uint64_t>(2000), 11u);
  EXPECT_EQ(at<uint16_t>(2008), 0u);
  EXPECT_EQ(at<uint8_t>(2010), 0u);

  // An absolute time in the past is due at once.
  put_clock_subscription(memory_, 1000, 33, 0, 1, subclockflag_abstime);
  EXPECT_EQ(call(ctx, &WasiContext::poll_oneoff, {1000, 2000, 1, 900}), Errno::success);
  EXPECT_EQ(at<uint32_t>(900), 1u);
  EXPECT_EQ(at<uint64_t>(2000), 33u);

  // With no subscription nothing could ever end the wait, so the call is refused.
  EXPECT_EQ(call(ctx, &WasiContext::poll_oneoff, {1000, 2000, 0, 900}), Errno::inval);
}

TEST_F(Wasi, PollOnStreamsAnswersAtOnce) {
  WasiContext ctx{WasiConfig{}};
  put_clock_subscription(memory_, 1000, 1, 1, 5'000'000'000, 0);
  // Builds the stream subscriptions by hand with the same layout: userdata at 1048, tag at 1056
  // and, where a clock has its id, the descriptor at 1064. The third follows 48 bytes later at
  // 1096.
  memory_.store<uint64_t>(1048, 2);
  memory_.store<uint8_t>(1056, 2);  // fd_write
  memory_.store<uint32_t>(1064, 1);
  memory_.store<uint64_t>(1096, 3);
  memory_.store<uint8_t>(1104, 1);  // fd_read on a closed descriptor
  memory_.store<uint32_t>(1112, 9);
  EXPECT_EQ(call(ctx, &WasiContext::poll_oneoff, {1000, 2000, 3, 900}), Errno::success);
  // The 5 s clock is not due and yields no event. The closed descriptor does not fail the poll;
  // its error travels in its own event.
  ASSERT_EQ(at<uint32_t>(900), 2u);
  EXPECT_EQ(at<uint64_t>(2000), 2u);
  EXPECT_EQ(at<uint16_t>(2008), 0u);
  // Events are 32 bytes long, so the second one starts at 2032.
  EXPECT_EQ(at<uint64_t>(2032), 3u);
  EXPECT_EQ(at<uint16_t>(2040), static_cast<uint16_t>(Errno::badf));

  // A clock already due is reported beside the stream events.
  put_clock_subscription(memory_, 1000, 4, 1, 0, 0);
  EXPECT_EQ(call(ctx, &WasiContext::poll_oneoff, {1000, 2000, 2, 900}), Errno::success);
  ASSERT_EQ(at<uint32_t>(900), 2u);
  // The stream event comes first although the clock was subscribed first.
  EXPECT_EQ(at<uint64_t>(2000), 2u);
  EXPECT_EQ(at<uint64_t>(2032), 4u);
  EXPECT_EQ(at<uint8_t>(2042), static_cast<uint8_t>(EventType::clock));
}

TEST_F(Wasi, PollSleepEndsWhenTheCallMustStop) {
  WasiContext ctx{WasiConfig{}};
  auto until = std::chrono::steady_clock::now() + 50ms;
  // Becomes true 50 ms from now, so the one-minute sleep must ask again while it waits and not
  // just once at the start.
  ctx.set_interrupt_check([&] { return std::chrono::steady_clock::now() >= until; });
  put_clock_subscription(memory_, 1000, 1, 1, 60'000'000'000, 0);  // a minute
  std::vector<uint64_t> args{1000, 2000, 1, 900};
  auto r = ctx.poll_oneoff(memory_, Args(args));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Stop::Kind::interrupted);
}

TEST(WasiFunctions, TableCoversThePreview1Interface) {
  std::set<std::string_view> names;
  for (const auto& f : functions()) {
    // insert reports false for a name already in the set, which exposes duplicates in the table.
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_EQ(f.returns_errno, f.name != "proc_exit");
  }
  EXPECT_EQ(names.size(), 46u);
  for (auto n : {"fd_write", "path_open", "poll_oneoff", "sock_accept", "random_get", "proc_exit", "fd_renumber"})
    EXPECT_TRUE(names.contains(n)) << n;
}

}  // namespace
}  // namespace novra::wasm::wasi
