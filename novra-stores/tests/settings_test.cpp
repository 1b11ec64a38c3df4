/*
 * Checks what loading a settings file yields, how the record is written back, and what happens
 * when reading or saving fails. Most tests put text on disk, let load_settings turn it into a
 * SettingsStore holding path and record, then compare the file's exact bytes. Damaged text must
 * end as defaults in memory with the original set aside, while a failed save must leave the new
 * value in the record.
 */
#include "novra-stores/settings.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(SettingsDocument, LoadAndWriteBack) {
  struct Case {
    const char* name;
    const char* content;
    const char* written;  // what write_settings gives for the loaded record
  };
  // The written text is the normal form: launchAtLogin appears even when the input lacks it,
  // absent optional members are left out, and an empty string counts as present. Order comes from
  // the writer, so backendTimeoutMaxMs comes out after backendMemoryMaxMb although it was read
  // first.
  const Case cases[] = {
      {"server only", R"({"serverUrl": "https://s"})", "{\n  \"launchAtLogin\": false,\n  \"serverUrl\": \"https://s\"\n}"},
      {"nulls are absent", R"({"serverUrl": null, "cloudUrl": "https://c", "launchAtLogin": true})",
       "{\n  \"launchAtLogin\": true,\n  \"cloudUrl\": \"https://c\"\n}"},
      {"unknown members dropped", R"({"theme": "dark", "cloudPublishableKey": ""})",
       "{\n  \"launchAtLogin\": false,\n  \"cloudPublishableKey\": \"\"\n}"},
      {"back-end bounds kept", R"({"backendTimeoutMaxMs": 120000, "backendMemoryMaxMb": 256})",
       "{\n  \"launchAtLogin\": false,\n  \"backendMemoryMaxMb\": 256,\n  \"backendTimeoutMaxMs\": 120000\n}"},
      {"array form", R"([true, "a", null, "k"])",
       "{\n  \"launchAtLogin\": true,\n  \"serverUrl\": \"a\",\n  \"cloudPublishableKey\": \"k\"\n}"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    auto path = dir / "settings.json";
    write_file(path, c.content);
    SettingsStore store = load_settings(path);
    EXPECT_EQ(store.path, path);
    ASSERT_TRUE(write_settings(path, store.settings).has_value());
    EXPECT_EQ(read_file(path), c.written) << c.name;
  }
}

TEST(SettingsDocument, CorruptGivesDefaultsAndWritesNothing) {
  // launchAtLogin refuses null although serverUrl accepts it, and one wrong type discards the
  // whole record, not just that member.
  for (const char* content : {R"({"launchAtLogin": null})", R"({"launchAtLogin": "yes"})", "", R"({"serverUrl": 1})"}) {
    ScratchDir dir;
    auto path = dir / "settings.json";
    write_file(path, content);
    ::testing::internal::CaptureStderr();
    SettingsStore store = load_settings(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.settings, Settings{}) << content;
    EXPECT_NE(err.find(" is corrupt ("), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path)) << content;
    // The bytes now sit under the .corrupt name and nothing is left at the original path, so
    // another load would take the silent missing-file route below.
    EXPECT_EQ(read_file(path.string() + ".corrupt"), content);
  }
  ScratchDir dir;
  ::testing::internal::CaptureStderr();
  SettingsStore missing = load_settings(dir / "settings.json");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(missing.settings, Settings{});
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(SettingsDocument, NotAnObjectNamesTheRecord) {
  auto r = core::json::read_text("42", read_settings);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: integer `42`, expected struct Settings");
}

TEST(SettingsDocument, SetServerUrlKeepsMemoryOnFailure) {
  ScratchDir dir;
  SettingsStore store{dir / "settings.json", Settings{}};
  ASSERT_TRUE(settings_set_server_url(store, "").has_value());
  EXPECT_EQ(read_file(store.path), "{\n  \"launchAtLogin\": false,\n  \"serverUrl\": \"\"\n}");
  // A regular file stands where the parent folder should be, so the second save can't succeed
  // whatever the permissions.
  write_file(dir / "blocker", "x");
  SettingsStore blocked{dir / "blocker/settings.json", Settings{}};
  EXPECT_FALSE(settings_set_server_url(blocked, "https://t").has_value());
  EXPECT_EQ(blocked.settings.serverUrl, "https://t");
}

}  // namespace
}  // namespace novra::stores
