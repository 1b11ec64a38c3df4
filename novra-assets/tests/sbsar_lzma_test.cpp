/*
 * Feeds the LZMA and LZMA2 decoders with streams packed by xz and Python's lzma module, and with
 * hand-written bytes for states that are hard to get from those tools. The samples are crossed
 * with the encoders, and each stream is decoded for its exact length, a shorter one and a longer
 * one. Plain LZMA gets its properties from the caller, while LZMA2 carries them in its chunks.
 * Failures are compared by their error text.
 */
#include "novra-assets/sbsar/lzma.hpp"

#include <gtest/gtest.h>

#include "novra-assets/tests/sbsar_test_support.hpp"

namespace novra::assets::sbsar {
namespace {

using testing::random_bytes;
using testing::run_tool;
using testing::text_bytes;
using testing::to_bytes;

Bytes mixed_bytes() {
  // Text, then noise, then the text again: matches far back (direct and
  // align distance bits) after a stretch that only literals can code.
  Bytes t = text_bytes(70000, 7);
  Bytes out = t;
  Bytes r = random_bytes(150000, 8);
  out.insert(out.end(), r.begin(), r.end());
  // The second text lies 220,000 bytes behind the first: 70,000 of text and 150,000 of noise.
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> samples() {
  // Noise makes LZMA2 fall back to stored chunks, and 5 MiB of zeros exceed the 2 MiB that one
  // LZMA2 chunk can hold.
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", text_bytes(100000, 1)},
      {"random", random_bytes(300000, 2)},
      {"zeros over several chunks", Bytes(5u << 20, 0)},
      {"mixed", mixed_bytes()},
  };
}

// filter is the text of a Python dict, pasted into the program. FORMAT_RAW writes no header, so
// the decoder's properties have to be given apart.
std::string python_raw(const std::string& filter) {
  return "import lzma,sys; sys.stdout.buffer.write(lzma.compress(sys.stdin.buffer.read(), "
         "format=lzma.FORMAT_RAW, filters=[" + filter + "]))";
}

// An LZMA stream and the coder properties a container would hold for it.
struct LzmaEncoder {
  const char* name;
  std::vector<std::string> argv;
  bool alone_header;  // .lzma file: 13 header bytes before the stream
  Bytes props;        // for raw streams
};

// The properties byte is lc + 9 * lp + 45 * pb and must match the filter beside it. lc 1, lp 3, pb
// 1 gives 73; the last encoder names none of the three, so liblzma's defaults 3, 0, 2 give 93.
std::vector<LzmaEncoder> lzma_encoders() {
  return {
      {"xz lzma default", {"xz", "--format=lzma", "-c"}, true, {}},
      {"xz lzma -9e", {"xz", "--format=lzma", "-9e", "-c"}, true, {}},
      {"xz lzma lc0 lp2 pb0", {"xz", "--format=lzma", "--lzma1=preset=1,lc=0,lp=2,pb=0", "-c"}, true, {}},
      {"xz lzma lc4 pb4", {"xz", "--format=lzma", "--lzma1=lc=4,lp=0,pb=4", "-c"}, true, {}},
      {"python raw lc1 lp3 pb1 small dict",
       {"python3", "-c",
        python_raw("{'id': lzma.FILTER_LZMA1, 'lc': 1, 'lp': 3, 'pb': 1, 'dict_size': 65536}")},
       false,
       {1 + 9 * 3 + 45 * 1}},
      {"python raw fast hc3",
       {"python3", "-c",
        python_raw("{'id': lzma.FILTER_LZMA1, 'mode': lzma.MODE_FAST, 'mf': lzma.MF_HC3, 'nice_len': 273}")},
       false,
       {3 + 45 * 2}},
  };
}

struct Lzma2Encoder {
  const char* name;
  std::vector<std::string> argv;
};

// No properties here, because LZMA2 chunks bring their own byte. lc + lp stays within 4, the limit
// of the format.
std::vector<Lzma2Encoder> lzma2_encoders() {
  return {
      {"xz raw lzma2", {"xz", "--format=raw", "--lzma2=preset=6", "-c"}},
      {"xz raw lzma2 lc0 lp4 pb4", {"xz", "--format=raw", "--lzma2=preset=2,lc=0,lp=4,pb=4", "-c"}},
      {"xz raw lzma2 -9e", {"xz", "--format=raw", "--lzma2=preset=9e,lc=4,lp=0", "-c"}},
      {"python raw lzma2 fast bt2",
       {"python3", "-c",
        python_raw("{'id': lzma.FILTER_LZMA2, 'mode': lzma.MODE_FAST, 'mf': lzma.MF_BT2, 'dict_size': 4096}")}},
  };
}

TEST(LzmaDecodeStream, DecodesRealStreamsExactlyAndStopsAtTheExpectedLength) {
  for (const auto& enc : lzma_encoders()) {
    for (const auto& s : samples()) {
      SCOPED_TRACE(std::string(enc.name) + " / " + s.name);
      const Bytes packed_all = run_tool(enc.argv, s.data);
      Bytes props = enc.props;
      std::span<const std::uint8_t> packed = packed_all;
      if (enc.alone_header) {
        ASSERT_GE(packed_all.size(), 13u);
        // Five bytes of properties (the packed byte and the dictionary size) are kept; the 8-byte
        // length after them is skipped, so the decoder depends on the expected length and the end
        // marker.
        props.assign(packed_all.begin(), packed_all.begin() + 5);
        packed = packed.subspan(13);
      }
      auto full = lzma_decode_stream(props, packed, s.data.size());
      ASSERT_TRUE(full.has_value()) << full.error().text;
      EXPECT_TRUE(*full == s.data);

      // Half of the one-byte sample is 0, so this also asks for nothing from a stream that has
      // data.
      const std::size_t half = s.data.size() / 2;
      auto prefix = lzma_decode_stream(props, packed, half);
      ASSERT_TRUE(prefix.has_value()) << prefix.error().text;
      EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), s.data.begin()));
      EXPECT_EQ(prefix->size(), half);

      // Every one of these encoders ends the stream with an end marker.
      auto longer = lzma_decode_stream(props, packed, s.data.size() + 1000);
      ASSERT_TRUE(longer.has_value()) << longer.error().text;
      EXPECT_TRUE(*longer == s.data);
      // A length far past what the stream holds costs no more memory than
      // its output: the buffer grows with what is decoded.
      auto huge = lzma_decode_stream(props, packed, std::size_t{1} << 44);
      ASSERT_TRUE(huge.has_value()) << huge.error().text;
      EXPECT_TRUE(*huge == s.data);
    }
  }
}

TEST(LzmaDecodeStream, PropertiesOfOneByteAreEnough) {
  const Bytes data = text_bytes(20000, 3);
  const Bytes alone = run_tool({"xz", "--format=lzma", "-c"}, data);
  const Bytes one(alone.begin(), alone.begin() + 1);
  auto out = lzma_decode_stream(one, std::span(alone).subspan(13), data.size());
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(*out == data);
}

TEST(LzmaDecodeStream, RefusesBadHeadersAndTruncatedInput) {
  const Bytes data = text_bytes(50000, 4);
  const Bytes alone = run_tool({"xz", "--format=lzma", "-c"}, data);
  const Bytes props(alone.begin(), alone.begin() + 5);
  const Bytes stream(alone.begin() + 13, alone.end());
  const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  Bytes bad_first = stream;
  bad_first[0] = 1;

  // A range-coder header is a zero byte and four bytes of code, so four bytes are too few. 224 is
  // the largest properties byte (8 + 9 * 4 + 45 * 4). Five zero bytes pass the header check, and
  // the input then runs out before 1 << 30 bytes are decoded.
  struct Case {
    const char* name;
    Bytes props;
    Bytes packed;
    std::size_t expected;
    const char* error;
  } cases[] = {
      {"no properties", {}, stream, data.size(), "lzma: missing properties"},
      {"properties byte 225", {225}, stream, data.size(), "lzma: bad properties byte"},
      {"four bytes only", props, Bytes(stream.begin(), stream.begin() + 4), 10, "lzma: bad range-coder header"},
      {"first byte not zero", props, bad_first, data.size(), "lzma: bad range-coder header"},
      {"half the stream", props, cut, data.size(), "lzma: truncated input"},
      {"header only, length asked", props, Bytes{0, 0, 0, 0, 0}, 1u << 30, "lzma: truncated input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lzma_decode_stream(c.props, c.packed, c.expected);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(LzmaDecodeStream, ZeroLengthReadsNoSymbolButStillChecksTheHeader) {
  // A code of 0xFFFFFFFF is not below the coder's initial range, as it would be in valid data;
  // with length 0 that does not matter.
  auto ok = lzma_decode_stream(Bytes{0x5D}, Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF}, 0);
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_TRUE(ok->empty());
  auto bad = lzma_decode_stream(Bytes{0x5D}, Bytes{0, 0}, 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "lzma: bad range-coder header");
}

TEST(LzmaDecodeStream, PlainLzmaAcceptsWideLiteralContexts) {
  // lc = 8 with lp = 4 (no tool writes it) is legal here but not in LZMA2.
  // A zero code decodes every bit as 0: a run of zero literals through a
  // model of 4096 literal tables.
  const Bytes packed(2000, 0);
  auto out = lzma_decode_stream(Bytes{224}, packed, 300);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(*out == Bytes(300, 0));

  // Chunk sizes are stored less one: 0x0000 means one byte out, 0x0004 five bytes in. The same 224
  // is refused here.
  const Bytes chunk = {0xE0, 0x00, 0x00, 0x00, 0x04, 224, 0, 0, 0, 0, 0};
  auto refused = lzma2_decode(chunk, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "lzma2: lc+lp > 4");
}

TEST(LzmaPropsFromByte, SplitsAndBounds) {
  // 0x5D is 93: 93 / 45 gives pb 2, and the remaining 3 is below 9, so lp is 0 and lc 3.
  auto p = lzma_props_from_byte(0x5D);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->lc, 3u);
  EXPECT_EQ(p->lp, 0u);
  EXPECT_EQ(p->pb, 2u);
  auto top = lzma_props_from_byte(224);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->lc, 8u);
  EXPECT_EQ(top->lp, 4u);
  EXPECT_EQ(top->pb, 4u);
  // 225 is 5 * 45 and would need pb 5, one past the limit.
  EXPECT_FALSE(lzma_props_from_byte(225).has_value());
}

TEST(Lzma2Decode, DecodesRealStreamsExactlyAndStopsAtTheExpectedLength) {
  for (const auto& enc : lzma2_encoders()) {
    for (const auto& s : samples()) {
      SCOPED_TRACE(std::string(enc.name) + " / " + s.name);
      const Bytes packed = run_tool(enc.argv, s.data);
      auto full = lzma2_decode(packed, s.data.size());
      ASSERT_TRUE(full.has_value()) << full.error().text;
      EXPECT_TRUE(*full == s.data);

      // For the text sample this is 33,333 of 100,000 bytes; the rest may stay unread without an
      // error.
      const std::size_t part = s.data.size() / 3;
      auto prefix = lzma2_decode(packed, part);
      ASSERT_TRUE(prefix.has_value()) << prefix.error().text;
      EXPECT_EQ(prefix->size(), part);
      EXPECT_TRUE(std::equal(prefix->begin(), prefix->end(), s.data.begin()));

      auto longer = lzma2_decode(packed, s.data.size() + 1000);
      ASSERT_TRUE(longer.has_value()) << longer.error().text;
      EXPECT_TRUE(*longer == s.data);
    }
  }
}

TEST(Lzma2Decode, ConcatenatedStreamsResetTheDictionaryAndTheLiteralContext) {
  // Each stream begins with a dictionary reset; the second one's first
  // literal was coded with a previous byte of 0 and its positions count
  // from the reset, which a decoder that ignores the reset gets wrong.
  const Bytes a = text_bytes(33333, 10);
  const Bytes b = text_bytes(44444, 11);
  const std::vector<std::string> argv = {"xz", "--format=raw", "--lzma2=preset=6,lc=4,lp=0,pb=3", "-c"};
  Bytes packed = run_tool(argv, a);
  ASSERT_EQ(packed.back(), 0x00);
  // With the end byte left in, the decoder would stop after a and not reach the second stream.
  packed.pop_back();
  const Bytes second = run_tool(argv, b);
  // 0xE0 means an LZMA chunk with a dictionary reset and new properties. Its low five bits hold
  // the upper bits of the size less one, and are 0 because b is shorter than 65,536 bytes.
  ASSERT_EQ(second.front(), 0xE0);
  packed.insert(packed.end(), second.begin(), second.end());

  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  auto out = lzma2_decode(packed, want.size());
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_TRUE(*out == want);
}

TEST(Lzma2Decode, MatchBeforeADictionaryResetIsRefused) {
  // Noise (stored chunks) then the same noise again (an LZMA chunk of
  // matches reaching back into it). Marking that chunk as a dictionary
  // reset leaves its first match pointing before the reset point.
  // With lc = lp = pb = 0 the coding does not depend on positions or on
  // the previous byte, so after the reset the chunk decodes exactly as
  // written up to its first reference before the reset point.
  Bytes noise = random_bytes(100000, 12);
  Bytes data = noise;
  data.insert(data.end(), noise.begin(), noise.end());
  Bytes packed = run_tool({"xz", "--format=raw", "--lzma2=preset=6,lc=0,lp=0,pb=0", "-c"}, data);
  // Shows that the stream decodes before it is altered, so the later error stems from the changed
  // byte.
  ASSERT_TRUE(lzma2_decode(packed, data.size()).has_value());

  std::size_t pos = 0;
  // Steps over stored chunks (0x01 with a dictionary reset, 0x02 without): three header bytes,
  // then the data, whose length is stored less one. A size field of 0x0004 moves pos by 3 + 4 + 1
  // = 8.
  while (pos < packed.size() && (packed[pos] == 0x01 || packed[pos] == 0x02))
    pos += 3 + ((std::size_t{packed[pos + 1]} << 8) | packed[pos + 2]) + 1;
  ASSERT_LT(pos, packed.size());
  // The top three bits 110 stand for a state reset with new properties but no dictionary reset.
  ASSERT_EQ(packed[pos] & 0xE0, 0xC0) << "first LZMA chunk should set properties";
  // Sets the missing bit, 110 to 111. The size bits and the properties byte keep their places, so
  // the chunk stays the same but for the reset.
  packed[pos] |= 0xE0;
  auto r = lzma2_decode(packed, data.size());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "lzma: match distance beyond dictionary");
}

TEST(Lzma2Decode, HandMadeChunks) {
  const Bytes hello = to_bytes("hello");
  // 0x80 and 0xA0 rely on properties from an earlier chunk and are refused without them, while
  // 0xE0 brings its own. 4 + 9 is lc 4 with lp 1, valid for plain LZMA but above the LZMA2 limit.
  // Once the expected length is reached nothing more is read, so 0x03 after the stored data
  // passes, though it is an error at the start.
  struct Case {
    const char* name;
    Bytes packed;
    std::size_t expected;
    // Holding a value means success, even when that value is empty; without one, error is
    // compared.
    std::optional<Bytes> out;
    const char* error;
  } cases[] = {
      {"zero length reads nothing", {0x7F, 0x7F}, 0, Bytes{}, ""},
      {"stored then end", {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x00}, 100, hello, ""},
      {"stored cut at the expected length, rest unread", {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x03}, 3,
       to_bytes("hel"), ""},
      {"two stored chunks", {0x01, 0x00, 0x01, 'h', 'e', 0x02, 0x00, 0x02, 'l', 'l', 'o', 0x00}, 5, hello, ""},
      {"empty input", {}, 1, std::nullopt, "lzma2: truncated"},
      {"no end byte", {0x01, 0x00, 0x00, 'h'}, 2, std::nullopt, "lzma2: truncated"},
      {"bad control byte", {0x03}, 1, std::nullopt, "lzma2: bad control byte"},
      {"stored size missing", {0x01, 0x00}, 1, std::nullopt, "lzma2: truncated"},
      {"stored data short", {0x01, 0x00, 0x05, 'h'}, 1, std::nullopt, "lzma2: truncated stored chunk"},
      {"chunk head short", {0xE0, 0x00, 0x00}, 1, std::nullopt, "lzma2: truncated"},
      {"properties byte missing", {0xE0, 0x00, 0x00, 0x00, 0x04}, 1, std::nullopt, "lzma2: truncated"},
      {"no properties yet", {0x80, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, 1, std::nullopt,
       "lzma2: chunk before properties"},
      {"state reset before properties", {0xA0, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, 1, std::nullopt,
       "lzma2: state reset before properties"},
      {"properties byte 225", {0xE0, 0x00, 0x00, 0x00, 0x04, 225, 0, 0, 0, 0, 0}, 1, std::nullopt,
       "lzma: bad properties byte"},
      {"lc 4 with lp 1", {0xE0, 0x00, 0x00, 0x00, 0x04, 4 + 9, 0, 0, 0, 0, 0}, 1, std::nullopt,
       "lzma2: lc+lp > 4"},
      {"chunk data short", {0xE0, 0x00, 0x00, 0x00, 0x09, 0x5D, 0, 0, 0}, 1, std::nullopt,
       "lzma2: truncated chunk"},
      {"chunk range header bad", {0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 1, 0, 0, 0, 0}, 1, std::nullopt,
       "lzma: bad range-coder header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = lzma2_decode(c.packed, c.expected);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_TRUE(*r == *c.out);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST(Lzma2Decode, TruncatedRealStreamFails) {
  const Bytes data = text_bytes(200000, 13);
  const Bytes packed = run_tool({"xz", "--format=raw", "--lzma2=preset=6", "-c"}, data);
  // Half the stream ends inside a chunk whose header promises more than is left. That has its own
  // message, apart from the plain "lzma2: truncated" for a missing control byte or header.
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  auto r = lzma2_decode(cut, data.size());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "lzma2: truncated chunk");
}

}  // namespace
}  // namespace novra::assets::sbsar
