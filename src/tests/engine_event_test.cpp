/*
 * Checks the JSON text that engine events become and how that text is sent to the shell. The first
 * test turns a table of events straight into text and compares it exactly, while the other two go
 * through the emitting function into a sink that records what it receives. Together they cover
 * member order, members left out, and text that JSON cannot hold.
 */
#include "src/app/engine_event.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/ipc.hpp"

namespace novra::app {
namespace {

// A failed conversion is reported here and then yields an empty string, so the caller's comparison
// also fails, under the case's name, and the remaining cases still run.
std::string text(const EngineEvent& e) {
  auto t = engine_event_json(e);
  EXPECT_TRUE(t.has_value());
  return t.value_or("");
}

struct Case {
  const char* name;
  EngineEvent event;
  const char* json;
};

TEST(EngineEvent, EveryVariantWritesTypeFirstAndMembersInOrder) {
  stores::ModulesState modules{{"graph", "vault"}, "catalog", 7, 1700};
  // Whole strings are compared because a parsed comparison would miss a change of member order. An
  // unset fraction is left out, but a NaN one is written as null, since JSON has no NaN. The
  // fraction 0.5 is exact in binary, so its text has no rounding digits.
  const std::vector<Case> cases = {
      {"error bare", event::Error{"boom", std::nullopt, std::nullopt}, R"({"type":"error","message":"boom"})"},
      {"error full", event::Error{"boom", core::ApiErrorCode::io, "vault"},
       R"({"type":"error","message":"boom","code":"io","domain":"vault"})"},
      {"store", event::StoreChanged{StoreName::artistVault, 18446744073709551615ull},
       R"({"type":"storeChanged","store":"artistVault","revision":18446744073709551615})"},
      {"settings empty", event::SettingsChanged{}, R"({"type":"settingsChanged","settings":{}})"},
      {"settings", event::SettingsChanged{{true, "http://h:8787"}},
       R"({"type":"settingsChanged","settings":{"launchAtLogin":true,"serverUrl":"http://h:8787"}})"},
      {"task no fraction",
       event::TaskProgressed{{"ingest:1", TaskKind::import, "3 files", std::nullopt, TaskState::running, std::nullopt}},
       R"({"type":"taskProgress","task":{"id":"ingest:1","kind":"import","label":"3 files","state":"running"}})"},
      {"task nan",
       event::TaskProgressed{{"p", TaskKind::pluginInstall, "", std::numeric_limits<float>::quiet_NaN(),
                              TaskState::failed, "bad"}},
       R"({"type":"taskProgress","task":{"id":"p","kind":"pluginInstall","label":"","fraction":null,"state":"failed","error":"bad"}})"},
      {"task half", event::TaskProgressed{{"s", TaskKind::artistVaultScan, "x", 0.5f, TaskState::done, std::nullopt}},
       R"({"type":"taskProgress","task":{"id":"s","kind":"artistVaultScan","label":"x","fraction":0.5,"state":"done"}})"},
      {"surface", event::OpenSurface{"tools"}, R"({"type":"openSurface","surface":"tools"})"},
      {"modules", event::ModulesChanged{modules},
       R"({"type":"modulesChanged","state":{"active":["graph","vault"],"source":"catalog","catalogRevision":7,"updatedAt":1700}})"},
      {"plugins", event::PluginsChanged{}, R"({"type":"pluginsChanged"})"},
      {"plugin event", event::PluginEvent{"flow", nlohmann::json{{"__novraBus", {{"topic", "t"}}}}},
       R"({"type":"pluginEvent","pluginId":"flow","payload":{"__novraBus":{"topic":"t"}}})"},
      {"bridge", event::AppBridgeRequest{"r1", "invokeAction", nullptr},
       R"({"type":"appBridgeRequest","requestId":"r1","op":"invokeAction","payload":null})"},
      {"cloud out", event::CloudSessionChanged{{false, std::nullopt, std::nullopt}},
       R"({"type":"cloudSessionChanged","session":{"signedIn":false}})"},
      {"cloud in", event::CloudSessionChanged{{true, "a@b.c", "u1"}},
       R"({"type":"cloudSessionChanged","session":{"signedIn":true,"email":"a@b.c","userId":"u1"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.event), c.json) << c.name;
}

// Only `emit` records. Targeted sends are dropped, so an event sent through `emit_to` would leave
// `got` empty and fail the size check.
struct RecordingSink final : shell::EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> got;
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    // The name arrives as a view, which need not outlive the call, so it is copied; the payload is
    // already owned and is moved.
    got.emplace_back(std::string(event), std::move(payload));
  }
  void emit_to(std::span<const std::string>, std::string_view, std::string) override {}
  // Work meant for the main thread runs at once on the caller's thread, as no main loop exists
  // here.
  void post_to_main(std::function<void()> work) override { work(); }
};

TEST(EngineEvent, EmitSendsUnderTheEngineEventName) {
  RecordingSink sink;
  emit_engine_event(sink, event::OpenSurface{"home"});
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].first, "engine-event");
  EXPECT_EQ(sink.got[0].second, R"({"type":"openSurface","surface":"home"})");
}

TEST(EngineEvent, TextThatCannotBeWrittenIsDroppedSilently) {
  RecordingSink sink;
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so no JSON string can hold them. The
  // emitter must neither throw nor send a partial payload.
  emit_engine_event(sink, event::OpenSurface{std::string("\xff\xfe")});
  EXPECT_TRUE(sink.got.empty());
}

}  // namespace
}  // namespace novra::app
