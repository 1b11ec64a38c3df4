/*
 * Checks what follows when the set of active modules is replaced: back ends and bus subscriptions
 * of chips left out go away, services start at most once, and modulesChanged carries the new
 * state. These tests go through set(), which sends a whole replacement set and returns the state
 * answered. The others cover showing the main window for a surface and capturing the device
 * profile, whose save path is shared state changed under its mutex.
 */
#include <chrono>

#include "src/plugins/tests/chips_fixture.hpp"
#include "src/plugins/tests/fake_windows.hpp"

namespace novra::app::plugins::testing {
namespace {

class Modules : public ChipsFixture {
 protected:
  // The chips must be on disk before reload() and known before they are enabled. Both service
  // starters are replaced with recorders, so the tests can count starts without running the
  // services.
  Modules() {
    install_on_disk(installed_root(), "alpha", "1.0.0");
    install_on_disk(installed_root(), "beta", "1.0.0");
    reload();
    enable({"alpha", "beta"});
    runtime_.modules->start_knowledge_watch = [this] { ++knowledge_starts_; };
    runtime_.modules->start_vault_scope = [this](const std::string& scope) { vault_scopes_.push_back(scope); };
  }
  nlohmann::json set(std::vector<std::string> ids, std::optional<std::uint64_t> revision = std::nullopt) {
    // Starts as an explicit array so that an empty id list is sent as [] and not as null.
    nlohmann::json modules = nlohmann::json::array();
    for (const auto& id : ids) modules.push_back({{"id", id}});
    nlohmann::json s = {{"modules", modules}, {"source", "catalog"}};
    // Without a revision the key is left out of the request, and the state answered then has no
    // catalogRevision either.
    if (revision) s["catalogRevision"] = *revision;
    return ok("set_active_modules", {{"set", s}});
  }

  int knowledge_starts_ = 0;
  std::vector<std::string> vault_scopes_;
};

TEST_F(Modules, SwitchingAChipOffUnloadsItsBackEndAndItsBusState) {
  // Both back ends are loaded first; otherwise finding beta unloaded later would prove nothing.
  EXPECT_EQ(call("plugin_call", {{"pluginId", "alpha"}, {"func", "count"}, {"payload", 0}}), "ok:1");
  EXPECT_EQ(call("plugin_call", {{"pluginId", "beta"}, {"func", "count"}, {"payload", 0}}), "ok:1");
  runtime_.chips->host->bus()->subscribe_topic("beta", "jobs");
  auto state = set({"alpha"});
  // The braces build an array with one element, not a string.
  EXPECT_EQ(state["active"], (nlohmann::json{"alpha"}));
  EXPECT_EQ(state["source"], "catalog");
  EXPECT_FALSE(state.contains("catalogRevision"));
  EXPECT_TRUE(runtime_.chips->host->loaded("alpha"));
  EXPECT_FALSE(runtime_.chips->host->loaded("beta"));
  // beta subscribed to this topic above, so an empty result shows that its subscription went with
  // its back end.
  EXPECT_TRUE(runtime_.chips->host->bus()->publish_message("alpha", "jobs", 1).empty());
  auto e = err("plugin_call", {{"pluginId", "beta"}, {"func", "count"}, {"payload", 0}});
  EXPECT_EQ(e["code"], "moduleDisabled");

  auto changed = events_.engine("modulesChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload["state"], state);
  EXPECT_EQ(ok("get_modules_state"), state);

  set({});
  EXPECT_FALSE(runtime_.chips->host->loaded("alpha"));
}

TEST_F(Modules, TheChipsANewSetLeavesOutAreToldOnceEach) {
  std::vector<std::vector<std::string>> told;
  // Called with the ids in the old set that the new one lacks, and not at all when there are none.
  // From alpha, beta, gamma to beta it gets alpha and gamma; repeating beta gives no call; moving
  // to delta gives beta. The fixture never installs gamma, so the ids alone are compared.
  app_.chips_disabled = [&](const std::vector<std::string>& ids) { told.push_back(ids); };
  set({"alpha", "beta", "gamma"});  // only additions
  set({"beta"});
  set({"beta"});  // no change
  set({"delta"});
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{{"alpha", "gamma"}, {"beta"}}));
}

TEST_F(Modules, EachServiceStartsOncePerProcess) {
  set({});
  EXPECT_EQ(knowledge_starts_, 0);
  // This service is marked as started even with an empty set, whereas the knowledge watch waits
  // until graph is active.
  EXPECT_TRUE(runtime_.modules->started.contains(kVaultScopesService));
  set({"graph"}, 7);
  set({});
  set({"graph"});
  // graph was switched on, off and on again, yet the second time starts nothing.
  EXPECT_EQ(knowledge_starts_, 1);
  EXPECT_TRUE(vault_scopes_.empty());  // no scope besides "main" is open
  EXPECT_EQ(ok("get_modules_state")["active"], (nlohmann::json{"graph"}));
}

TEST_F(Modules, HubOpenSurfaceShowsTheMainWindowAndPassesTheTextOn) {
  auto windows = std::make_shared<FakeWindows>();
  windows->add("main");
  // Hidden first, so that finding it visible later proves the command showed it.
  windows->with("main", [](auto& w) { return w.visible = false; });
  runtime_.chips->windows = windows;
  EXPECT_EQ(call("hub_open_surface", {{"surface", "no such screen"}}), "ok:null");
  EXPECT_TRUE(windows->with("main", [](auto& w) { return w.visible; }));
  auto opened = events_.engine("openSurface");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].payload["surface"], "no such screen");
}

TEST_F(Modules, ARefreshedProfileIsHeldEvenWhenItCannotBeSaved) {
  {
    // The inner scope releases the mutex before the refresh command needs the path.
    std::lock_guard lock(state_->shared->device_profile.mutex);
    state_->shared->device_profile.value.path = dir_.path() / "not-a-folder" / "device-profile.json";
  }
  // A plain file in the folder's place makes the save fail whatever rights the test runs with,
  // even as root.
  write_text(dir_.path() / "not-a-folder", "a file where a folder should be");
  EXPECT_EQ(call("get_device_profile"), "ok:null");
  auto e = err("refresh_device_profile");
  EXPECT_EQ(e["code"], "internal");
  EXPECT_FALSE(e.contains("retryable"));
  // The new profile is kept in memory although the command answered with an error.
  auto held = ok("get_device_profile");
  EXPECT_TRUE(held.contains("capturedAt")) << held;

  {
    std::lock_guard lock(state_->shared->device_profile.mutex);
    state_->shared->device_profile.value.path = dir_.path() / "device-profile.json";
  }
  auto profile = ok("refresh_device_profile");
  EXPECT_EQ(nlohmann::json::parse(read_bytes(dir_.path() / "device-profile.json")), profile);
}

TEST_F(Modules, ARefreshedProfileIsStampedInUnixMilliseconds) {
  auto unix_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  {
    std::lock_guard lock(state_->shared->device_profile.mutex);
    state_->shared->device_profile.value.path = dir_.path() / "device-profile.json";
  }
  const auto before = unix_ms();
  auto profile = ok("refresh_device_profile");
  const auto after = unix_ms();
  // A floating-point value would also convert below, so the integer type is checked first.
  ASSERT_TRUE(profile["capturedAt"].is_number_integer()) << profile;
  // Bounds taken just before and after the call need no tolerance: seconds would fall far below
  // the first, microseconds far above the second.
  EXPECT_GE(profile["capturedAt"].get<std::int64_t>(), before);
  EXPECT_LE(profile["capturedAt"].get<std::int64_t>(), after);
}

}  // namespace
}  // namespace novra::app::plugins::testing
