/*
 * Checks how the modules document is loaded, written and looked up. load_modules_file always
 * yields a usable set: it reads a good file without touching it, writes a default when there is
 * none, and moves a corrupt one aside before writing the default. Which default is written depends
 * on a knowledge folder beside the file. Most cases therefore compare both the returned value and
 * the bytes left on disk, each in a scratch directory of its own.
 */
#include "novra-stores/modules_file.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// An unset catalogRevision leaves no key, and the text ends without a newline; the comparisons are
// byte for byte.
constexpr const char* kEmptyDefault = "{\n  \"modules\": [],\n  \"source\": \"local\",\n  \"updatedAt\": 0\n}";
constexpr const char* kGraphDefault =
    "{\n  \"modules\": [\n    {\n      \"id\": \"graph\"\n    }\n  ],\n  \"source\": \"local\",\n  \"updatedAt\": 0\n}";

TEST(ModulesDocument, DefaultSetDependsOnTheKnowledgeFolder) {
  {
    ScratchDir dir;
    auto loaded = load_modules_file(dir / "modules.json");
    EXPECT_TRUE(loaded.file.modules.empty());
    EXPECT_EQ(read_file(dir / "modules.json"), kEmptyDefault);
  }
  {
    ScratchDir dir;
    // The knowledge folder holds no file, only an empty folder, and that is enough to bring in the
    // graph module.
    std::filesystem::create_directories(dir / "knowledge/empty-subfolder");
    auto loaded = load_modules_file(dir / "modules.json");
    ASSERT_EQ(loaded.file.modules.size(), 1u);
    EXPECT_EQ(loaded.file.modules[0].id, "graph");
    EXPECT_EQ(read_file(dir / "modules.json"), kGraphDefault);
  }
}

TEST(ModulesDocument, ReadsUnchangedAndWritesNothing) {
  ScratchDir dir;
  // A missing updatedAt reads as 0 and an unknown key is passed over. The one-line layout differs
  // from what the writer produces, so a rewrite would show in the byte comparison.
  const char* text = R"({"modules": [], "source": "catalog", "meaningless": 1})";
  write_file(dir / "modules.json", text);
  auto loaded = load_modules_file(dir / "modules.json");
  EXPECT_EQ(loaded.file.source, "catalog");
  EXPECT_EQ(loaded.file.updatedAt, 0);
  EXPECT_FALSE(loaded.file.catalogRevision.has_value());
  EXPECT_EQ(read_file(dir / "modules.json"), text);
}

TEST(ModulesDocument, CatalogRevisionIsUnsigned) {
  struct Case {
    const char* stored;
    std::optional<std::uint64_t> read;
  };
  // The last three values give no revision, yet they do not make the document corrupt: the other
  // members are still read and nothing is moved aside.
  const Case cases[] = {
      {"0", 0u},
      {"18446744073709551615", 18446744073709551615u},
      {"-1", std::nullopt},  // an older build's signed value names no revision
      {"-9223372036854775808", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string text = std::string(R"({"modules": [], "source": "catalog", "catalogRevision": )") + c.stored + "}";
    write_file(dir / "modules.json", text);
    auto loaded = load_modules_file(dir / "modules.json");
    EXPECT_EQ(loaded.file.source, "catalog") << c.stored;
    EXPECT_EQ(loaded.file.catalogRevision, c.read) << c.stored;
    EXPECT_EQ(read_file(dir / "modules.json"), text) << "read, not rewritten";
    EXPECT_FALSE(std::filesystem::exists(dir / "modules.json.corrupt")) << c.stored;
  }
  ScratchDir dir;
  // The revision is 2^64 - 1, which must survive writing and reading without passing through a
  // signed type.
  ModulesFile top{{}, "catalog", 18446744073709551615u, 1};
  ASSERT_TRUE(write_modules_file(top, dir / "modules.json").has_value());
  EXPECT_NE(read_file(dir / "modules.json").find("\"catalogRevision\": 18446744073709551615,"), std::string::npos);
  EXPECT_EQ(load_modules_file(dir / "modules.json").file.catalogRevision, 18446744073709551615u);
}

TEST(ModulesDocument, CorruptIsQuarantinedAndReplaced) {
  // Four kinds of damage: no source, an empty file, a module without an id, and a null updatedAt.
  // Leaving updatedAt out is allowed, but null is not, unlike for catalogRevision.
  for (const char* text : {R"({"modules": []})", "", R"({"modules": [{"config": 1}], "source": "x"})",
                           R"({"modules": [], "source": "x", "updatedAt": null})"}) {
    ScratchDir dir;
    write_file(dir / "modules.json", text);
    ::testing::internal::CaptureStderr();
    auto loaded = load_modules_file(dir / "modules.json");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is corrupt"), std::string::npos) << text;
    // The damaged bytes are kept unchanged beside the new default, so nothing the user had is
    // lost.
    EXPECT_EQ(read_file(dir / "modules.json.corrupt"), text);
    EXPECT_EQ(read_file(dir / "modules.json"), kEmptyDefault);
    EXPECT_EQ(loaded.file.source, "local");
  }
  // Checked apart from the loop because only this text fails for the missing source; the message
  // must name the field.
  ScratchDir dir;
  write_file(dir / "modules.json", R"({"modules": []})");
  ::testing::internal::CaptureStderr();
  load_modules_file(dir / "modules.json");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("missing field `source`"), std::string::npos);
}

TEST(ModulesDocument, UnreadableFileIsNotOverwritten) {
  ScratchDir dir;
  // A folder in the file's place fails to read even for root, which permission bits would not
  // ensure.
  std::filesystem::create_directories(dir / "modules.json");  // cannot be read as a file
  ::testing::internal::CaptureStderr();
  auto loaded = load_modules_file(dir / "modules.json");
  ::testing::internal::GetCapturedStderr();
  // The default is still returned in memory, but not stored: a file that cannot be read may hold
  // good data.
  EXPECT_EQ(loaded.file.source, "local");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "modules.json"));
}

TEST(ModulesDocument, ConfigValuesRoundTripSorted) {
  ScratchDir dir;
  // Keys are out of order on purpose. The unknown x is dropped, and a null config counts as none,
  // so its key is not written.
  write_file(dir / "modules.json",
             R"({"updatedAt": 5, "catalogRevision": 3, "source": "s", "modules": [)"
             R"({"id": "graph", "config": null, "x": 1}, {"id": "c", "config": {"z": [1, {"b": 2, "a": 1.5}], "a": true}}]})");
  auto loaded = load_modules_file(dir / "modules.json");
  ASSERT_TRUE(write_modules_file(loaded.file, dir / "out.json").has_value());
  // Keys inside config are sorted at every depth while array elements keep their order; the
  // document's own keys follow a fixed order, with source before catalogRevision and updatedAt.
  EXPECT_EQ(read_file(dir / "out.json"),
            "{\n  \"modules\": [\n    {\n      \"id\": \"graph\"\n    },\n    {\n      \"id\": \"c\",\n      \"config\": {\n"
            "        \"a\": true,\n        \"z\": [\n          1,\n          {\n            \"a\": 1.5,\n            \"b\": 2\n"
            "          }\n        ]\n      }\n    }\n  ],\n  \"source\": \"s\",\n  \"catalogRevision\": 3,\n  \"updatedAt\": 5\n}");
}

TEST(ModulesDocument, ActiveSetAndLookup) {
  // The same id twice, once with a config and once without: the active set keeps both entries in
  // file order.
  ModulesFile f{{ActiveModule{"graph", nlohmann::json(1)}, ActiveModule{"graph", std::nullopt}, ActiveModule{"chip", {}}},
                "s", 9, 4};
  ModulesState s = modules_file_to_active_set(f);
  EXPECT_EQ(s.active, (std::vector<std::string>{"graph", "graph", "chip"}));
  EXPECT_EQ(s.catalogRevision, 9);
  EXPECT_EQ(s.updatedAt, 4);
  EXPECT_TRUE(module_is_active(f.modules, "graph"));
  // Ids are compared with case, and so are the field names below, where ID falls to skip.
  EXPECT_FALSE(module_is_active(f.modules, "Graph"));
  EXPECT_FALSE(module_is_active({}, "graph"));
  EXPECT_EQ(active_module_field("id"), ActiveModuleField::id);
  EXPECT_EQ(active_module_field("config"), ActiveModuleField::config);
  EXPECT_EQ(active_module_field("ID"), ActiveModuleField::skip);
}

}  // namespace
}  // namespace novra::stores
