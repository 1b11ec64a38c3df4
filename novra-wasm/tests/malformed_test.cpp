// Hostile binaries fail as values, without allocating what a count in the
// binary claims. The largest single allocation is watched through the
// global operator new of this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/tests/guest_files.hpp"

namespace {
// Largest size requested in one allocation since the last reset. It is constant-initialised, so
// allocations made while other globals are being constructed, such as kHuge, already find it
// ready.
std::atomic<size_t> g_largest{0};
}

void* operator new(size_t n) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop also ends when another thread has stored more:
  // with n = 100 and 200 just written elsewhere, 100 > 200 is false and 200 stays.
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  // The size is recorded before this call, so a huge request counts even if malloc refuses it.
  // malloc(0) may return null, which would look like a failure, so zero bytes become one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace novra::wasm {
namespace {

std::vector<uint8_t> module_with(std::initializer_list<std::vector<uint8_t>> sections) {
  std::vector<uint8_t> m = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  for (const auto& s : sections) m.insert(m.end(), s.begin(), s.end());
  return m;
}

// A section with id and payload, its size as a one-byte LEB.
std::vector<uint8_t> section(uint8_t id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> s;
  s.reserve(payload.size() + 2);
  s.push_back(id);
  // The payload must stay under 128 bytes: from 0x80 on, the top bit would announce another size
  // byte.
  s.push_back(static_cast<uint8_t>(payload.size()));
  for (uint8_t b : payload) s.push_back(b);
  return s;
}

// Four bytes carry 7 one bits each and 0x0F the last 4: 4 * 7 + 4 = 32.
const std::vector<uint8_t> kHuge = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};  // 2^32 - 1

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Malformed, HugeCountsFailWithoutHugeAllocations) {
  const std::vector<uint8_t> one_type = section(1, {0x01, 0x60, 0x00, 0x00});
  const std::vector<uint8_t> one_func = section(3, {0x01, 0x00});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Enclosing body sizes are true, so that decoding can reach the bad count itself: "local count"
  // has a body of 1 + 5 + 1 + 1 = 0x08 bytes. "section size" is written raw because section()
  // would put in the real size.
  const Case cases[] = {
      {"type count", module_with({section(1, kHuge)})},
      {"parameter count", module_with({section(1, cat({0x01, 0x60}, kHuge))})},
      {"import count", module_with({section(2, kHuge)})},
      {"function count", module_with({one_type, section(3, kHuge)})},
      {"export count", module_with({section(7, kHuge)})},
      {"data count", module_with({section(11, kHuge)})},
      {"data length", module_with({section(5, {0x01, 0x00, 0x01}), section(11, cat({0x01, 0x01}, kHuge))})},
      {"name length", module_with({section(0, kHuge)})},
      {"local count", module_with({one_type, one_func, section(10, cat({0x01, 0x08, 0x01}, cat(kHuge, {0x7F, 0x0B})))})},
      {"br_table count", module_with({one_type, one_func, section(10, cat({0x01, 0x0A, 0x00, 0x41, 0x00, 0x0E}, cat(kHuge, {0x0B})))})},
      {"section size", module_with({{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}})},
  };
  for (const Case& c : cases) {
    // Reset once the cases are built and read before the assertions, whose messages may allocate
    // too.
    g_largest = 0;
    auto m = decode_module(c.bytes);
    size_t largest = g_largest.load();
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().kind, ErrorKind::Malformed) << c.what << ": " << m.error().message;
    EXPECT_LT(largest, size_t{1} << 20) << c.what;
  }
}

TEST(Malformed, DecodeErrorsNameTheProblem) {
  struct Case {
    std::vector<uint8_t> bytes;
    ErrorKind kind;
    const char* text;
  };
  // Invalid inputs parse but break a rule of validation: function 0 asks for type 5 where only
  // type 0 exists.
  const Case cases[] = {
      {{0x00, 0x61, 0x73}, ErrorKind::Malformed, "magic header not detected"},
      {{0x00, 0x61, 0x73, 0x6D, 0x02, 0x00, 0x00, 0x00}, ErrorKind::Malformed, "unknown binary version"},
      {module_with({section(1, {0x01, 0x60, 0x00, 0x00}), section(3, {0x01, 0x05})}), ErrorKind::Invalid,
       "unknown type 5"},
      // (func (result i32)) whose body is empty
      {module_with({section(1, {0x01, 0x60, 0x00, 0x01, 0x7F}), section(3, {0x01, 0x00}),
                    section(10, {0x01, 0x02, 0x00, 0x0B})}),
       ErrorKind::Invalid, "type mismatch"},
  };
  for (const Case& c : cases) {
    auto m = decode_module(c.bytes);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().kind, c.kind) << c.text;
    EXPECT_EQ(m.error().message, c.text);
  }
}

TEST(Serialised, RoundTripRunsTheSameAndDamageIsDetected) {
  auto m = decode_module(testing::guest_bytes("limits"));
  ASSERT_TRUE(m.has_value());
  std::vector<uint8_t> bytes = serialize_module(*m);
  auto back = deserialize_module(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  auto inst = instantiate(*back, Imports{});
  ASSERT_TRUE(inst.has_value());
  auto r = (*inst)->call("recurse", {Value::i32(50)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 50);

  // Every truncation fails cleanly; so do a wrong magic and version.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    // The span ends at the cut, so a read past n is a read out of its bounds. n = 0 gives empty
    // input.
    auto cut = deserialize_module(std::span<const uint8_t>(bytes.data(), n));
    EXPECT_FALSE(cut.has_value()) << "truncated to " << n;
  }
  std::vector<uint8_t> bad = bytes;
  // Flipping a bit changes the byte whatever value it held.
  bad[0] ^= 1;
  EXPECT_FALSE(deserialize_module(bad).has_value());
  // Byte 4 starts the format version, byte 8 the fingerprint of the
  // instruction set: a build with other operation numbers must not run it.
  for (size_t at : {4, 8, 15}) {
    // Start from the intact bytes each time, so that one flipped bit alone causes the error.
    bad = bytes;
    bad[at] ^= 1;
    auto version = deserialize_module(bad);
    ASSERT_FALSE(version.has_value()) << at;
    EXPECT_EQ(version.error().message, "compiled module from another runtime version") << at;
  }
  // An operation number outside the instruction set is damage.
  bad = bytes;
  // These offsets count back from the end, so they depend on what serialize_module writes last; a
  // change to that tail means choosing them again.
  bad[bad.size() - 16] = 0xFF;
  bad[bad.size() - 13] = 0x7F;
  EXPECT_FALSE(deserialize_module(bad).has_value());
}

}  // namespace
}  // namespace novra::wasm
