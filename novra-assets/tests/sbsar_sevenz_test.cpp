/*
 * Runs the 7z member reader over two kinds of input and compares members or error texts with exact
 * expected values. Real archives come from running the 7z and 7za tools on files in a scratch
 * directory. Hand-built ones are put together from byte blocks for streams, folders and files,
 * which lets a header claim sizes and counts its data does not back up. Both kinds mostly go
 * through one path: bytes are written to a scratch file, the file is opened, and the reader
 * returns a list of named members or an error. Two tests also measure cost, taking the process's
 * bytes read or peak memory before and after one extraction.
 */
#include "novra-assets/sbsar/sevenz.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-assets/tests/sbsar_test_support.hpp"

namespace novra::assets::sbsar {
namespace {

using novra::testing::ScratchDir;
using testing::put_number;
using testing::put_simple_folder;
using testing::put_utf16_names;
using testing::random_bytes;
using testing::run_tool;
using testing::sevenz_file;
using testing::text_bytes;
using testing::to_bytes;

// The shift is done in unsigned int, but the constant is 64 bits wide, so products such as 280 *
// kMiB are computed in 64 bits.
constexpr std::uint64_t kMiB = 1u << 20;

// The reader only borrows the handle; f owns it until the return. The open error has no "7z: "
// prefix, so a file that did not open cannot satisfy a test that looks for that prefix.
std::expected<std::vector<SbsarMember>, AssetError> extract(const std::filesystem::path& p) {
  auto f = testing::open_file(p);
  if (!f) return std::unexpected(AssetError{"cannot open"});
  return sevenz_extract_members(f.get());
}

// Every call writes to the same name, hand.7z, so one scratch directory holds one such image at a
// time. Finish with a result's file before calling again on the same directory.
std::expected<std::vector<SbsarMember>, AssetError> extract_bytes(const ScratchDir& dir,
                                                                  const Bytes& file) {
  const auto p = dir / "hand.7z";
  testing::write_file(p, file);
  return extract(p);
}

// ---- real archives ---------------------------------------------------------

struct ArchiveCase {
  std::string tool;
  std::string method;
  bool solid;
  // Also decides the first byte of the stored header, which the test checks: 0x17 for a packed
  // header, 0x01 for a plain one.
  bool header_compression;
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// all four fields go in. {"7z", "LZMA2", true, false} becomes 7z_LZMA2_solid_plain. A method
// string with a colon, such as "LZMA:d=8m", would not be a valid name here.
std::string case_name(const ::testing::TestParamInfo<ArchiveCase>& info) {
  const auto& c = info.param;
  return c.tool + "_" + c.method + (c.solid ? "_solid" : "_nonsolid") + (c.header_compression ? "_hc" : "_plain");
}

class RealArchive : public ::testing::TestWithParam<ArchiveCase> {};

// Package-like contents: XML members of several sizes and cases, binary maps
// (one large enough for several LZMA2 chunks), empty files and near-miss names.
std::map<std::string, Bytes> package_files() {
  // Each generated file has its own seed, so a member that came back with another file's bytes
  // would fail the comparison.
  return {
      {"description.xml", text_bytes(20000, 21)},
      {"materials/Wood.XML", text_bytes(3000, 22)},
      {"Description.Xml", to_bytes("<sbsdescription/>")},
      {"maps/basecolor.bin", random_bytes(200000, 23)},
      {"maps/height.bin", text_bytes(2500000, 24)},
      {"empty.xml", {}},
      {"empty.bin", {}},
      {"description.xml.bak", text_bytes(500, 25)},
      {"notes.txt", to_bytes("not a member")},
      {"z_last.xml", to_bytes("<a b=\"1\"/>")},
  };
}

TEST_P(RealArchive, XmlMembersComeBackByteForByte) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto src = dir / "src";
  const auto files = package_files();
  // The file names added below are relative to src, so the archive stores names like
  // materials/Wood.XML and not scratch paths. The format is given with -t7z because the .sbsar
  // extension does not tell the tool which one to write.
  std::vector<std::string> argv = {c.tool, "a", "-bd", "-y", "-m0=" + c.method,
                                   c.solid ? "-ms=on" : "-ms=off",
                                   c.header_compression ? "-mhc=on" : "-mhc=off",
                                   "-t7z", (dir / "pkg.sbsar").string()};
  for (const auto& [name, data] : files) {
    testing::write_file(src / name, data);
    argv.push_back(name);
  }
  run_tool(argv, {}, src);

  // The archive really has the header form asked for.
  const Bytes raw = testing::read_file(dir / "pkg.sbsar");
  // The fixed part at the front is 32 bytes; this must hold before bytes 12 to 19 are read below.
  ASSERT_GE(raw.size(), 32u);
  std::uint64_t next = 0;
  // Bytes 12 to 19 hold the header's offset, little-endian and counted from byte 32, so the loop
  // starts at the highest byte. Bytes 05 01 and six zeros give 0x105 = 261, which puts the header
  // at 32 + 261 = 293.
  for (int i = 7; i >= 0; --i) next = (next << 8) | raw[12 + i];
  ASSERT_LT(32 + next, raw.size());
  // Without this check a tool that ignored -mhc would leave one of the two header forms untested
  // while the test still passed.
  EXPECT_EQ(raw[32 + next], c.header_compression ? 0x17 : 0x01);

  auto members = extract(dir / "pkg.sbsar");
  ASSERT_TRUE(members.has_value()) << members.error().text;
  std::map<std::string, Bytes> got;
  for (auto& m : *members) {
    // The map keeps one entry per name, so a member returned twice would vanish from the size
    // comparison below; it has to be caught here.
    EXPECT_FALSE(got.contains(m.name)) << m.name;
    got[m.name] = m.data;
  }
  std::map<std::string, Bytes> want;
  // The suffix rule is taken from sevenz_is_xml_name here and pinned by literal names in
  // FilesTakeSubstreamsInOrder. Of the ten files, four remain: description.xml, Description.Xml,
  // materials/Wood.XML and z_last.xml.
  for (const auto& [name, data] : files) {
    // Empty files are stored without a stream and so carry no member.
    if (sevenz_is_xml_name(name) && !data.empty()) want[name] = data;
  }
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, data] : want) {
    // Must stop the test when the name is absent, since got[name] on the next line would insert an
    // empty entry.
    ASSERT_TRUE(got.contains(name)) << name;
    EXPECT_TRUE(got[name] == data) << name;
  }
}

// The full cross product: 2 tools, 3 methods, solid or not, header packed or not, 24 cases in all.
std::vector<ArchiveCase> archive_cases() {
  std::vector<ArchiveCase> out;
  for (const char* tool : {"7z", "7za"})
    for (const char* method : {"Copy", "LZMA", "LZMA2"})
      for (bool solid : {true, false})
        for (bool hc : {true, false}) out.push_back({tool, method, solid, hc});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Tools, RealArchive, ::testing::ValuesIn(archive_cases()), case_name);

// Turns members into plain pairs of strings, which GoogleTest can compare and print as a whole.
// The order is kept, so comparisons made with this also check the order of members.
std::vector<std::pair<std::string, std::string>> as_pairs(const std::vector<SbsarMember>& ms) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : ms) out.emplace_back(m.name, std::string(m.data.begin(), m.data.end()));
  return out;
}

// Options go before the archive name and files after it. Only the names in `files` are put on the
// command line, so sources left in src by an earlier call do not get into the new archive.
Bytes make_archive(const ScratchDir& dir, const std::vector<std::string>& options,
                   const std::map<std::string, Bytes>& files) {
  const auto src = dir / "src";
  std::vector<std::string> argv = {"7z", "a", "-bd", "-y"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back((dir / "made.7z").string());
  for (const auto& [name, data] : files) {
    testing::write_file(src / name, data);
    argv.push_back(name);
  }
  // The "a" command adds to an archive that already exists. Without the removal, a second call in
  // the same directory would keep the first call's members, for example d.xml beside map.bin.
  std::filesystem::remove(dir / "made.7z");
  run_tool(argv, {}, src);
  return testing::read_file(dir / "made.7z");
}

TEST(SevenzRealArchive, UnsupportedFoldersFailOnlyWhenTheyHoldXml) {
  struct Case {
    // Each option set has -mhc=off, so the header stays readable and the error comes from the
    // folder that holds the data. BCJ with LZMA makes two coders in one folder, and a password
    // adds an encryption coder to LZMA, which is why both give the same text.
    const char* name;
    std::vector<std::string> options;
    const char* error;
  } cases[] = {
      {"BCJ in front of LZMA", {"-m0=BCJ", "-m1=LZMA", "-mhc=off"},
       "7z: multi-coder folders (filters / encryption) are unsupported"},
      {"encrypted", {"-m0=LZMA", "-pSecret", "-mhc=off"},
       "7z: multi-coder folders (filters / encryption) are unsupported"},
      {"PPMd", {"-m0=PPMd", "-mhc=off"}, "7z: unsupported coder [03, 04, 01]"},
      {"BZip2", {"-m0=BZip2", "-mhc=off"}, "7z: unsupported coder [04, 02, 02]"},
      {"Deflate", {"-m0=Deflate", "-mhc=off"}, "7z: unsupported coder [04, 01, 08]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Bytes with_xml = make_archive(dir, c.options, {{"d.xml", text_bytes(4000, 31)}});
    auto r = extract_bytes(dir, with_xml);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);

    // Same options and the same size of content, but no XML name: the folder's coder is then never
    // a reason to fail, and the result is an empty list, not an error.
    const Bytes without = make_archive(dir, c.options, {{"map.bin", text_bytes(4000, 32)}});
    auto ok = extract_bytes(dir, without);
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    EXPECT_TRUE(ok->empty());
  }
}

// Damage that leaves every structure readable and only a checksum sees:
// the read goes on, as other 7z readers' does, with the bytes as they are,
// and the first mismatch is logged once.
TEST(SevenzRealArchive, DamagedChecksumsAreReadPastAndLoggedOnce) {
  ScratchDir dir;
  const std::string a = "<sbsdescription><graphs/></sbsdescription>";
  const std::string b = "<sbsdescription><graphs><graph pkgurl='pkg://b'/></graphs></sbsdescription>";
  const Bytes stored = make_archive(dir, {"-m0=Copy", "-mhc=off"}, {{"a.xml", to_bytes(a)}, {"b.xml", to_bytes(b)}});
  const Bytes packed = make_archive(dir, {"-m0=LZMA2", "-mhc=on"}, {{"a.xml", to_bytes(a)}, {"b.xml", to_bytes(b)}});
  // Returns the offset of the first match. A missing pattern fails the test and yields the file's
  // size, which the ASSERT_LT in the loop then rejects before the byte is touched.
  auto find = [](const Bytes& file, std::string_view what) {
    const auto it = std::search(file.begin(), file.end(), what.begin(), what.end());
    EXPECT_NE(it, file.end()) << what;
    return static_cast<std::size_t>(it - file.begin());
  };
  // Takes the text by value, so a and b stay intact for the other cases. For a at 3 the 's' (0x73)
  // becomes 'r' (0x72).
  auto flipped = [](std::string text, std::size_t at) {
    text[at] ^= 0x01;
    return text;
  };
  using Members = std::vector<std::pair<std::string, std::string>>;
  // The offsets count from the file's start: the start header's CRC is at 8, the next header's CRC
  // at 28, and packed data begins at 32. Flipping the low bit of the stored 'b' (0x62) gives 'c'
  // (0x63), hence the expected c.xml. That pattern is UTF-16 with zero bytes inside, so its
  // length, 9, has to be passed explicitly.
  struct Case {
    const char* name;
    const Bytes& file;
    std::size_t at;
    Members members;
    std::string logged;
    bool resum_start = false;  // damage past a start header that still adds up
  } cases[] = {
      {"start-header CRC", stored, 8, {{"a.xml", a}, {"b.xml", b}}, "start header"},
      {"next-header CRC", stored, 28, {{"a.xml", a}, {"b.xml", b}}, "header", true},
      {"a member name in a plain header", stored, find(stored, std::string_view("b\0.\0x\0m\0l", 9)),
       {{"a.xml", a}, {"c.xml", b}}, "header"},
      {"first member's bytes", stored, 32 + 3, {{"a.xml", flipped(a, 3)}, {"b.xml", b}}, "a.xml"},
      {"second member's bytes", stored, find(stored, "pkg://b") + 4,
       {{"a.xml", a}, {"b.xml", flipped(b, b.find("pkg://b") + 4)}}, "b.xml"},
      {"an encoded header's CRC", packed, 28, {{"a.xml", a}, {"b.xml", b}}, "header", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case; c.file refers to the shared stored or packed image, which must
    // stay undamaged for the later cases and the intact check.
    Bytes file = c.file;
    ASSERT_LT(c.at, file.size());
    file[c.at] ^= 0x01;
    // The start header's CRC covers bytes 12 to 31, and the next header's CRC lies inside that
    // range at 28. Recomputing it leaves the header's own mismatch as the only one to log;
    // otherwise the start header would be reported too. The case that damages byte 8 must not do
    // this, as it would undo the damage.
    if (c.resum_start) testing::put_le32_at(file, 8, platform::crc32_of(std::span(file).subspan(12, 20)));
    ::testing::internal::CaptureStderr();
    auto r = extract_bytes(dir, file);
    // The capture has to end before the first ASSERT, which can return from the test and would
    // leave stderr redirected.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(as_pairs(*r), c.members);
    // Comparing the whole output, not searching in it, is what proves the message appears once and
    // nothing else is logged.
    EXPECT_EQ(log, "[novra-assets] 7z: " + c.logged + " CRC mismatch; reading past it\n");
  }
  // The counterpart of the damaged cases: undamaged files of both header forms must log nothing.
  for (const Bytes* intact : {&stored, &packed}) {
    ::testing::internal::CaptureStderr();
    auto r = extract_bytes(dir, *intact);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(as_pairs(*r), (Members{{"a.xml", a}, {"b.xml", b}}));
  }
}

// Bytes this process has read from files so far.
std::uint64_t bytes_read_so_far() {
  // The file is made of "name: number" lines, read here as pairs. The rchar counter includes reads
  // served from the page cache, so the figure does not depend on whether the archive is already
  // cached. Returns 0 if no such line can be read.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Many description members in one solid folder: the folder is decoded once
// for all of them, not once per member, so the bytes read stay near the
// package's size whatever the number of members.
TEST(SevenzRealArchive, SolidFolderOfManyMembersIsDecodedOnce) {
  ScratchDir dir;
  for (const char* method : {"Copy", "LZMA", "LZMA2"}) {
    SCOPED_TRACE(method);
    std::map<std::string, Bytes> files;
    // Zero padding makes the map's text order match the numeric order, so files.rbegin() below is
    // member 299. Each member has its own seed and so its own content.
    for (int i = 0; i < 300; ++i) files[fmt::format("m{:04}.xml", i)] = text_bytes(4000, 100 + i);
    const Bytes file = make_archive(dir, {std::string("-m0=") + method, "-ms=on", "-mhc=on"}, files);
    const auto path = dir / "many.7z";
    testing::write_file(path, file);
    // Taken after the archive has been made and written, so that only reads during extract are
    // counted.
    const std::uint64_t before = bytes_read_so_far();
    auto r = extract(path);
    const std::uint64_t read = bytes_read_so_far() - before;
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->size(), files.size());
    EXPECT_TRUE(r->back().data == files.rbegin()->second);
    // With Copy the package is a little over 1.2 million bytes, so the limit is near 5.7 million.
    // Reading the whole folder again for each of the 300 members would take about 360 million. The
    // fixed 2 MiB leaves room for buffers when the package is small.
    EXPECT_LT(read, 3 * file.size() + (2u << 20)) << "read " << read << " bytes of a " << file.size()
                                                  << "-byte package";
  }
}

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_rss() {
  // This is a high-water mark that never goes down. A difference between two calls shows only
  // growth beyond the earlier peak, so whatever runs before the first call must not use much
  // memory itself.
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in units of 1024 bytes.
  return static_cast<std::uint64_t>(u.ru_maxrss) * 1024;
}

// A description member behind 64 MiB of maps in one LZMA or LZMA2 folder
// with an 8 MiB dictionary: reaching it costs the dictionary and a step of
// output, not a copy of everything before it. (Each test runs in its own
// process, and the maps are written and packed outside it.)
TEST(SevenzRealArchive, DecodingPastLargeMapsKeepsOnlyTheDictionary) {
  ScratchDir dir;
  const auto src = dir / "src";
  std::filesystem::create_directories(src);
  {
    // The maps are written one piece at a time: holding all 64 MiB here would raise the peak
    // before it is measured and hide the reader's own growth. The enclosing braces close the
    // stream, so the data is on file before the tool packs it.
    std::ofstream maps(src / "a.bin", std::ios::binary);
    const Bytes piece = text_bytes(1u << 20, 7);
    for (int i = 0; i < 64; ++i) {
      maps.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
      // One differing byte after each piece makes the file 64 MiB and 64 bytes long, with repeats
      // 1 MiB + 1 apart, well inside the 8 MiB dictionary.
      maps.put(static_cast<char>(i));
    }
  }
  const Bytes xml = text_bytes(5000, 8);
  testing::write_file(src / "z.xml", xml);
  for (const char* method : {"LZMA:d=8m", "LZMA2:d=8m"}) {
    SCOPED_TRACE(method);
    // The first five characters are "LZMA:" and "LZMA2", so the two rounds write different
    // archives and the second does not add to the first.
    const auto pkg = dir / (std::string(method).substr(0, 5) + ".7z");
    // A single solid folder is needed so that z.xml can be reached only by decoding through a.bin.
    // Sorting by file type is switched off with -mqs=off to keep a.bin in front.
    run_tool({"7z", "a", "-bd", "-y", "-mx=1", std::string("-m0=") + method, "-ms=on", "-mqs=off",
              pkg.string(), "a.bin", "z.xml"},
             {}, src);
    auto f = testing::open_file(pkg);
    auto header = sevenz_read_header(f.get());
    ASSERT_TRUE(header.has_value()) << header.error().text;
    // Confirms the order the measurement depends on. With z.xml first, the reader could stop early
    // and the memory limit would prove nothing.
    ASSERT_EQ(header->names, (std::vector<std::string>{"a.bin", "z.xml"}));
    const std::uint64_t before = peak_rss();
    auto r = extract(pkg);
    const std::uint64_t grown = peak_rss() - before;
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].data == xml);
    // Three times the 8 MiB dictionary, which leaves room for working buffers yet stays far below
    // the 64 MiB that keeping the maps in memory would cost.
    EXPECT_LT(grown, 24 * kMiB) << "peak memory grew by " << grown / kMiB << " MiB";
  }
}

TEST(SevenzRealArchive, TruncatedArchiveFailsCleanly) {
  ScratchDir dir;
  const Bytes full = make_archive(dir, {"-m0=LZMA", "-mhc=on"}, {{"d.xml", text_bytes(100000, 33)}});
  // The cuts fall before and inside the 32-byte front part, exactly at its end, in the middle of
  // the file, and one byte short of the end, where the header is stored. Even an empty file must
  // give a "7z: " error and not the one for a wrong signature.
  for (std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{31}, std::size_t{32},
                           full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE(keep);
    auto r = extract_bytes(dir, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep)));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text.starts_with("7z: ")) << r.error().text;
  }
  // Twenty bytes contain the signature but not the whole front part, so this pins the exact text
  // for a short read there.
  auto short_file = extract_bytes(dir, Bytes(full.begin(), full.begin() + 20));
  ASSERT_FALSE(short_file.has_value());
  EXPECT_EQ(short_file.error().text, "7z: read: unexpected end of file");
}

// ---- hand-built archives ---------------------------------------------------

struct HFolder {
  Bytes method{};  // empty: Copy
  Bytes props{};
  std::uint64_t unpack = 0;
};

// A MainStreamsInfo block: pack info, folders and the raw SubStreamsInfo
// bytes (after its id, End included), when given.
Bytes streams_block(std::uint64_t pack_pos, const std::vector<std::uint64_t>& pack_sizes,
                    const std::vector<HFolder>& folders, const Bytes& substreams = {}) {
  // For one Copy folder of 4 bytes at position 0 this writes 06 00 01 09 04 00 for the pack info,
  // 07 0B 01 00, the coder, 0C 04 00 for the folder, and a last 00. The pack position counts from
  // byte 32 of the file.
  Bytes out = {0x06};
  put_number(out, pack_pos);
  put_number(out, pack_sizes.size());
  out.push_back(0x09);
  for (auto s : pack_sizes) put_number(out, s);
  out.push_back(0x00);
  out.insert(out.end(), {0x07, 0x0B});
  put_number(out, folders.size());
  // Says that the folder definitions follow inline; the "external folders" case below writes 0x01
  // in this place.
  out.push_back(0x00);
  for (const auto& f : folders) put_simple_folder(out, f.method, f.props);
  out.push_back(0x0C);
  // One size per folder is enough because each has one coder. No checksums are written after the
  // sizes.
  for (const auto& f : folders) put_number(out, f.unpack);
  out.push_back(0x00);
  // Without this block a folder counts as one stream as long as its unpack size.
  if (!substreams.empty()) {
    out.push_back(0x08);
    out.insert(out.end(), substreams.begin(), substreams.end());
  }
  out.push_back(0x00);
  return out;
}

// The count is separate from the number of names, so a test can declare more files than it names.
// The bits mark files that have no stream, highest bit first, and the property is left out when
// there are none.
Bytes files_block(std::uint64_t count, const std::vector<std::string>& names,
                  const Bytes& empty_bits = {}) {
  Bytes out;
  put_number(out, count);
  if (!empty_bits.empty()) {
    out.push_back(0x0E);
    put_number(out, empty_bits.size());
    out.insert(out.end(), empty_bits.begin(), empty_bits.end());
  }
  put_utf16_names(out, names);
  out.push_back(0x00);
  return out;
}

// Wraps both blocks as a plain header: 01 opens it, 04 and 05 introduce streams and files, 00
// closes it.
Bytes header_of(const Bytes& streams, const Bytes& files) {
  Bytes out = {0x01, 0x04};
  out.insert(out.end(), streams.begin(), streams.end());
  out.push_back(0x05);
  out.insert(out.end(), files.begin(), files.end());
  out.push_back(0x00);
  return out;
}

// One Copy folder holding `data` split into substreams of the given sizes.
Bytes copy_archive(const Bytes& data, const std::vector<std::uint64_t>& sizes,
                   const std::vector<std::string>& names, const Bytes& empty_bits = {},
                   std::uint64_t files = 0) {
  Bytes sub = {0x0D};
  put_number(sub, sizes.size());
  sub.push_back(0x09);
  // The last size is not stored, since it follows from the folder's size: for {3, 4, 2} over 9
  // bytes only 3 and 4 are written, and 9 - 3 - 4 leaves 2.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) put_number(sub, sizes[i]);
  sub.push_back(0x00);
  const Bytes streams = streams_block(0, {data.size()}, {{.unpack = data.size()}}, sub);
  // A files value of 0 stands for "as many as there are names".
  return sevenz_file(data, header_of(streams, files_block(files ? files : names.size(), names, empty_bits)));
}


TEST(SevenzHandBuilt, FilesTakeSubstreamsInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Bytes data = to_bytes("AAAbbbbCC");
  // In the empty-stream case the bits 10100000 mark files 0 and 2, so e.xml and e2.xml are passed
  // over and a.xml, b.xml and c.xml take AAA, bbbb and CC. With three files but two names, the
  // third stream has no name and yields no member.
  struct Case {
    const char* name;
    Bytes file;
    Pairs want;
  } cases[] = {
      {"three members", copy_archive(data, {3, 4, 2}, {"a.xml", "b.bin", "c.XML"}),
       Pairs{{"a.xml", "AAA"}, {"c.XML", "CC"}}},
      {"fewer names than files", copy_archive(data, {3, 4, 2}, {"a.xml", "b.xml"}, {}, 3),
       Pairs{{"a.xml", "AAA"}, {"b.xml", "bbbb"}}},
      {"empty-stream files take no substream",
       copy_archive(data, {3, 4, 2}, {"e.xml", "a.xml", "e2.xml", "b.xml", "c.xml"}, {0b10100000}),
       Pairs{{"a.xml", "AAA"}, {"b.xml", "bbbb"}, {"c.xml", "CC"}}},
      {"names beyond the substreams are ignored", copy_archive(data, {3, 6}, {"a.xml", "b.xml", "c.xml"}),
       Pairs{{"a.xml", "AAA"}, {"b.xml", "bbbbCC"}}},
      {"suffix test ignores case but needs the end", copy_archive(data, {3, 4, 2}, {"A.XmL", "x.xml.bak", "xml"}),
       Pairs{{"A.XmL", "AAA"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto r = extract_bytes(dir, c.file);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(as_pairs(*r), c.want);
  }
}

TEST(SevenzHandBuilt, FolderWithCountsButNoSizesHandsItsFilesOn) {
  // Folder 0 says three streams but gives no sizes: it gets no substream
  // list, and the first file takes folder 1's stream.
  const Bytes packed = to_bytes("zzzzzzDATA");
  // Counts of 3 and 1, then the end mark with no size list. Folder 1 has a single stream, whose
  // size is the folder's own 4 bytes, so it needs no list. That stream goes to x.xml, and y.xml is
  // left with none.
  Bytes sub = {0x0D, 0x03, 0x01, 0x00};
  const Bytes streams = streams_block(0, {6, 4}, {{.unpack = 6}, {.unpack = 4}}, sub);
  const Bytes file = sevenz_file(packed, header_of(streams, files_block(2, {"x.xml", "y.xml"})));
  ScratchDir dir;
  auto r = extract_bytes(dir, file);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(as_pairs(*r), (std::vector<std::pair<std::string, std::string>>{{"x.xml", "DATA"}}));
}

TEST(SevenzHandBuilt, EmptyMethodIdAndZeroByteIdAreCopy) {
  // The first id has length zero, the second is one byte of value zero; the reader must take both
  // as plain storage.
  for (const Bytes& method : {Bytes{}, Bytes{0x00}}) {
    const Bytes packed = to_bytes("<x/>");
    const Bytes streams = streams_block(0, {4}, {{.method = method, .unpack = 4}});
    const Bytes file = sevenz_file(packed, header_of(streams, files_block(1, {"d.xml"})));
    ScratchDir dir;
    auto r = extract_bytes(dir, file);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].data == packed);
  }
}

TEST(SevenzHandBuilt, EncodedHeadersUnwrapFourLevelsAndNoMore) {
  const Bytes data = to_bytes("<x/>");
  const Bytes inner =
      header_of(streams_block(0, {4}, {{.unpack = 4}}), files_block(1, {"d.xml"}));
  for (int levels : {1, 4, 5}) {
    SCOPED_TRACE(levels);
    // The member's data comes first; each level's header is packed after
    // it and the next level points at it.
    Bytes packed = data;
    Bytes header = inner;
    for (int i = 0; i < levels; ++i) {
      // Has to be taken before the header is appended, as it is where that header will start. The
      // first level sits at 4, right after the data, and leaves the inner header's own pack
      // position of 0 valid.
      const std::uint64_t pos = packed.size();
      packed.insert(packed.end(), header.begin(), header.end());
      Bytes enc = {0x17};
      const Bytes s = streams_block(pos, {header.size()}, {{.unpack = header.size()}});
      enc.insert(enc.end(), s.begin(), s.end());
      header = enc;
    }
    ScratchDir dir;
    auto r = extract_bytes(dir, sevenz_file(packed, header));
    if (levels <= 4) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      ASSERT_EQ(r->size(), 1u);
      EXPECT_TRUE((*r)[0].data == data);
    } else {
      ASSERT_FALSE(r.has_value());
      // After four unwrappings the fifth level still begins with 0x17, which is then judged as a
      // plain header and refused.
      EXPECT_EQ(r.error().text, "7z: expected Header");
    }
  }
}

TEST(SevenzHandBuilt, MemberSizeCaps) {
  ScratchDir dir;
  // An XML member of exactly 64 MiB is extracted, one byte more is skipped.
  for (std::uint64_t size : {64 * kMiB, 64 * kMiB + 1}) {
    SCOPED_TRACE(size);
    Bytes data(size, 'x');
    auto r = extract_bytes(dir, copy_archive(data, {size}, {"big.xml"}));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    if (size == 64 * kMiB) {
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].data.size(), size);
    } else {
      // Going over the cap is not an error: the call succeeds and the member is left out.
      EXPECT_TRUE(r->empty());
    }
  }
}

TEST(SevenzHandBuilt, HostileShapesGetTheirErrors) {
  const Bytes tiny = to_bytes("0123456789");
  auto lzma_props = Bytes{0x5D, 0xFF, 0xFF, 0xFF, 0xFF};  // a 4 GiB dictionary

  // Substreams: a small XML member at an end offset far into its folder.
  Bytes far_sub = {0x0D, 0x02, 0x09};
  // Of the folder's claimed 300 MiB the first stream takes 280, so d.xml is 20 MiB. That is under
  // the 64 MiB member cap, so it is the end offset of 300 MiB, past 256, that brings the error.
  put_number(far_sub, 280 * kMiB);
  far_sub.push_back(0x00);

  Bytes million_files;
  put_number(million_files, 5'000'000);
  // One byte of flags is given where five million files need 625,000. The reader must report the
  // truncated header.
  million_files.insert(million_files.end(), {0x0E, 0x01, 0xFF, 0x00});

  Bytes too_many_files;
  // This is 2^24 + 1, just over the limit, so the count itself is refused.
  put_number(too_many_files, 16'777'217);
  too_many_files.push_back(0x00);

  Bytes million_packs = {0x01, 0x04, 0x06, 0x00};
  // Below the 2^20 limit on pack streams, so the count passes and the missing sizes cause the
  // error. The next header goes one over that limit and fails on the count.
  put_number(million_packs, 1'000'000);
  million_packs.push_back(0x09);

  Bytes too_many_packs = {0x01, 0x04, 0x06, 0x00};
  put_number(too_many_packs, 1'048'577);

  // The last byte, 0x41, is the coder count: 65.
  Bytes folder_65 = {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x41};
  // In the coder's first byte, 0x81, the low bits give an id of one byte and the top bit announces
  // alternative methods.
  Bytes alt_coder = {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x81, 0x00};
  // The first 0x21 says that the id is one byte and properties follow; the second is the id
  // itself. The property size added next is 64 KiB + 1.
  Bytes big_props = {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x21, 0x21};
  put_number(big_props, 65537);

  Bytes external_names = {0x01, 0x05, 0x01, 0x11, 0x03, 0x01, 0x41, 0x00, 0x00};

  Bytes big_encoded = {0x17};
  {
    // The folder claims one byte more than 16 MiB but has 4 bytes packed, so the error must come
    // from the claimed size.
    const Bytes s = streams_block(0, {4}, {{.unpack = 16 * kMiB + 1}});
    big_encoded.insert(big_encoded.end(), s.begin(), s.end());
  }

  struct Case {
    const char* name;
    // The offset at the top is 2^64 - 32; adding the 32 bytes in front would wrap to 0 and point
    // at the signature. The two LZMA cases claim 60 MiB, under the 64 MiB member cap, so they get
    // as far as the decoder and fail there on missing input.
    Bytes file;
    std::string error;
  } cases[] = {
      {"wrong signature", Bytes(40, 0x37), "not a 7z archive"},
      {"header offset at the top", sevenz_file({}, {}, ~std::uint64_t{0} - 31, 1), "7z: offset"},
      {"header offset past the end", sevenz_file({}, {0x01}, 1000, 1), "7z: read: unexpected end of file"},
      {"header larger than its cap", sevenz_file({}, {}, 0, 16 * kMiB + 1),
       "7z: stream of 16777217 bytes exceeds the 16777216-byte cap"},
      {"header of 16 MiB claimed, few bytes there", sevenz_file({}, {0x01}, 0, 16 * kMiB),
       "7z: read: unexpected end of file"},
      {"header of size 0", sevenz_file({}, {}), "7z: header truncated"},
      {"no Header id", sevenz_file({}, {0x02}), "7z: expected Header"},
      {"additional streams", sevenz_file({}, {0x01, 0x03}), "7z: additional streams are unsupported"},
      {"encoded header without folder", sevenz_file({}, {0x17, 0x06, 0x00, 0x00, 0x00, 0x00}),
       "7z: encoded header has no folder"},
      {"encoded header too large", sevenz_file(tiny, big_encoded), "7z: header too large"},
      {"unexpected PackInfo property", sevenz_file({}, {0x01, 0x04, 0x06, 0x00, 0x01, 0x05}),
       "7z: unexpected PackInfo property"},
      {"no Folder id", sevenz_file({}, {0x01, 0x04, 0x07, 0x0C}), "7z: expected Folder"},
      {"external folders", sevenz_file({}, {0x01, 0x04, 0x07, 0x0B, 0x01, 0x01}),
       "7z: external folders are unsupported"},
      {"no CodersUnpackSize", sevenz_file({}, {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x00, 0x0D}),
       "7z: expected CodersUnpackSize"},
      {"unexpected UnpackInfo property",
       sevenz_file({}, {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x00, 0x0C, 0x05, 0x09}),
       "7z: unexpected UnpackInfo property"},
      {"unexpected SubStreamsInfo property", sevenz_file({}, {0x01, 0x04, 0x08, 0x05}),
       "7z: unexpected SubStreamsInfo property"},
      {"unexpected StreamsInfo property", sevenz_file({}, {0x01, 0x04, 0x0E}),
       "7z: unexpected StreamsInfo property"},
      {"alternative coder methods", sevenz_file({}, alt_coder), "7z: alternative coder methods are unsupported"},
      {"65 coders", sevenz_file({}, folder_65), "7z: count out of range"},
      {"coder properties over 64 KiB", sevenz_file({}, big_props), "7z: count out of range"},
      {"external names", sevenz_file({}, external_names), "7z: external names are unsupported"},
      {"five million files, one byte of flags", sevenz_file({}, [&] {
         Bytes h = {0x01, 0x05};
         h.insert(h.end(), million_files.begin(), million_files.end());
         return h;
       }()),
       "7z: header truncated"},
      {"files over the count limit", sevenz_file({}, [&] {
         Bytes h = {0x01, 0x05};
         h.insert(h.end(), too_many_files.begin(), too_many_files.end());
         return h;
       }()),
       "7z: count out of range"},
      {"a million pack sizes announced, none there", sevenz_file({}, million_packs), "7z: header truncated"},
      {"pack streams over the count limit", sevenz_file({}, too_many_packs), "7z: count out of range"},
      {"XML member ending past 256 MiB in its folder",
       sevenz_file(tiny, header_of(streams_block(0, {10}, {{.unpack = 300 * kMiB}}, far_sub),
                                   files_block(2, {"maps.bin", "d.xml"}))),
       "7z: member too large"},
      {"Copy data shorter than the member",
       sevenz_file(tiny, header_of(streams_block(0, {10}, {{.unpack = 100}}), files_block(1, {"d.xml"}))),
       "7z: member truncated"},
      {"pack stream of 200 MiB claimed in a tiny file",
       sevenz_file(tiny, header_of(streams_block(0, {200 * kMiB}, {{.unpack = 1000}}), files_block(1, {"d.xml"}))),
       "7z: read: unexpected end of file"},
      {"pack stream over its cap",
       sevenz_file(tiny, header_of(streams_block(0, {257 * kMiB}, {{.unpack = 1000}}), files_block(1, {"d.xml"}))),
       "7z: stream of 269484032 bytes exceeds the 268435456-byte cap"},
      {"folder without its pack stream",
       sevenz_file(tiny, header_of(streams_block(0, {}, {{.unpack = 4}}), files_block(1, {"d.xml"}))),
       "7z: pack index"},
      {"LZMA with a huge dictionary and unpack size, tiny data",
       sevenz_file(Bytes(5, 0),
                   header_of(streams_block(0, {5}, {{.method = {0x03, 0x01, 0x01}, .props = lzma_props,
                                                     .unpack = 60 * kMiB}}),
                             files_block(1, {"d.xml"}))),
       "lzma: truncated input"},
      {"LZMA2 with a huge unpack size, tiny data",
       sevenz_file(Bytes{0x01, 0x00, 0x00, 'x'},
                   header_of(streams_block(0, {4}, {{.method = {0x21}, .props = {0x28}, .unpack = 60 * kMiB}}),
                             files_block(1, {"d.xml"}))),
       "lzma2: truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto r = extract_bytes(dir, c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(SevenzHandBuilt, HeadersWithoutNamesYieldNoMembers) {
  const Bytes data = to_bytes("<x/>");
  const Bytes streams = streams_block(0, {4}, {{.unpack = 4}});
  // Streams but no files block at all, so nothing gives the data a name.
  Bytes no_files = {0x01, 0x04};
  no_files.insert(no_files.end(), streams.begin(), streams.end());
  no_files.push_back(0x00);
  Bytes no_name = {0x01, 0x04};
  no_name.insert(no_name.end(), streams.begin(), streams.end());
  // A files block that declares one file and ends with no properties, followed by the header's own
  // end mark.
  no_name.insert(no_name.end(), {0x05, 0x01, 0x00, 0x00});
  // An optional property list comes before the streams: property 07 with two bytes, AA BB, then
  // its end mark. The reader has to step over it by the stated size to find the 04 that opens the
  // streams.
  Bytes props_then_files = {0x01, 0x02, 0x07, 0x02, 0xAA, 0xBB, 0x00, 0x04};
  props_then_files.insert(props_then_files.end(), streams.begin(), streams.end());
  const Bytes files = files_block(1, {"d.xml"});
  props_then_files.push_back(0x05);
  props_then_files.insert(props_then_files.end(), files.begin(), files.end());

  for (const auto& [header, count] :
       {std::pair{no_files, 0u}, std::pair{no_name, 0u}, std::pair{props_then_files, 1u}}) {
    ScratchDir dir;
    auto r = extract_bytes(dir, sevenz_file(data, header));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->size(), count);
  }
}

TEST(SevenzPrimitives, NumbersCountsAndNames) {
  // The values lie at the edges of the encoding: 127 is the largest in one byte, 0x3FFF the
  // largest in two, 0x4000 needs three, and the all-ones value needs nine.
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{127}, std::uint64_t{128}, std::uint64_t{0x3FFF},
                          std::uint64_t{0x4000}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    Bytes b;
    put_number(b, v);
    SevenzCursor c{.buf = b};
    auto n = sevenz_read_number(c);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, v);
    // Reading must use up exactly the bytes written; one too many or too few would shift every
    // field after it.
    EXPECT_EQ(c.pos, b.size());
  }
  const Bytes b = {0xC1, 0x02};  // two extra bytes announced, one there
  SevenzCursor c{.buf = b};
  auto n = sevenz_read_number(c);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text, "7z: header truncated");

  const Bytes over = {0x81, 0x00};  // 256
  SevenzCursor oc{.buf = over};
  // The low bits of 0x81 are the high part, so the value is 1 * 256 + 0 = 256, one over the limit
  // of 255.
  auto cnt = sevenz_read_count(oc, 255);
  ASSERT_FALSE(cnt.has_value());
  EXPECT_EQ(cnt.error().text, "7z: count out of range");

  // "aé" then an unpaired high surrogate, then "b"; an odd last byte dropped.
  const Bytes names = {'a', 0, 0xE9, 0, 0, 0, 0x00, 0xD8, 0, 0, 'b', 0, 0, 0, 'c', 0, 0x41};
  // The 10 is an upper limit, not a required count. The lone surrogate turns into U+FFFD, bytes EF
  // BF BD, and "c" is returned although no terminator follows it.
  EXPECT_EQ(sevenz_read_names(names, 10),
            (std::vector<std::string>{"a\xC3\xA9", "\xEF\xBF\xBD", "b", "c"}));
  // With a limit of 2 reading stops after the second name.
  EXPECT_EQ(sevenz_read_names(names, 2), (std::vector<std::string>{"a\xC3\xA9", "\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace novra::assets::sbsar
