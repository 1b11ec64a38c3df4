/*
 * Drives plugin_call and caps_bus_request through the command table against chips written to disk,
 * checking answers, refusals, their order and the limits on a running back end. The fixture class
 * lays out two working chips and one corrupt one, and each test changes the enabled list or the
 * manifests from there. Commands go through call, ok and err when one answer at a time will do,
 * and through dispatch and answer_of when the raw text matters or two calls must overlap.
 */
#include <chrono>
#include <future>
#include <thread>

#include "src/plugins/tests/chips_fixture.hpp"

namespace novra::app::plugins::testing {
namespace {

class BackendCalls : public ChipsFixture {
 protected:
  BackendCalls() {
    // The capability for "alpha" itself lets the bus test get past the capability check and reach
    // the refusal of a self call. "beta" serves "echo" and "deep" but not "count", which gives
    // that test an unserved method.
    install_on_disk(installed_root(), "alpha", "1.0.0", {"bus:rpc:beta", "bus:rpc:alpha"});
    install_on_disk(installed_root(), "beta", "1.0.0", {"bus:serve:echo", "bus:serve:deep"});
    // A manifest whose id disagrees with its folder: listed as corrupt.
    write_chip(installed_root() / "broken" / "1.0.0", "other", "1.0.0");
    // The folders must be on disk before this, since the registry learns of them by the reload.
    reload();
    enable({"alpha", "beta"});
  }
};

TEST_F(BackendCalls, PluginCallRefusesUnknownCorruptAndDisabledChipsBeforeAnyCode) {
  struct Case {
    std::string id;
    std::string code;
    std::string message;
  };
  // Replaces the constructor's list: "beta" is now installed but disabled, while "broken" is
  // enabled and so can only be refused for being corrupt.
  enable({"alpha", "broken"});
  const Case cases[] = {
      {"nobody", "pluginFailed", "plugin 'nobody' is not installed / not compatible"},
      {"broken", "pluginFailed", "plugin 'broken' is not installed / not compatible"},
      {"beta", "moduleDisabled", "plugin 'beta' is not enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto e = err("plugin_call", {{"pluginId", c.id}, {"func", "count"}, {"payload", 0}});
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["retryable"], false);
  }
  // "count" is an export that would have run, so an unloaded back end shows that the refusal came
  // before any loading.
  EXPECT_FALSE(runtime_.chips->host->loaded("beta"));
}

TEST_F(BackendCalls, PayloadReachesTheBackEndCompactWithMembersInByteOrder) {
  // Written as raw text because an nlohmann object would already sort "b" and "a" and drop the
  // spaces, leaving nothing for the command to normalise.
  auto c = app::testing::make_call("plugin_call", R"({"pluginId":"alpha","func":"echo","payload":{"b":1, "a":{"z":[1, 2],"y":null}}})");
  ASSERT_TRUE(table_->dispatch(c.request));
  EXPECT_EQ(app::testing::answer_of(c), R"(ok:{"a":{"y":null,"z":[1,2]},"b":1})");
}

// A back end's output that doesn't parse as JSON is a successful call with a null value, not an
// error.
TEST_F(BackendCalls, OutputThatIsNotJsonAnswersNull) {
  // "grow" answers the text grown; "count" answers a number.
  EXPECT_EQ(call("plugin_call", {{"pluginId", "alpha"}, {"func", "grow"}, {"payload", 0}}), "ok:null");
  EXPECT_EQ(call("plugin_call", {{"pluginId", "alpha"}, {"func", "count"}, {"payload", 0}}), "ok:1");
}

TEST_F(BackendCalls, HostErrorsAnswerPluginFailedWithTheirText) {
  auto e = err("plugin_call", {{"pluginId", "alpha"}, {"func", "nope"}, {"payload", 0}});
  EXPECT_EQ(e["code"], "pluginFailed");
  EXPECT_EQ(e["message"], "'nope' is not an exported plugin function");
  // Only the prefix is compared, as the rest of the text comes from the trap itself.
  e = err("plugin_call", {{"pluginId", "alpha"}, {"func", "trap"}, {"payload", 0}});
  EXPECT_EQ(e["code"], "pluginFailed");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("plugin call failed: ")) << e;
}

TEST_F(BackendCalls, CallsIntoOneChipAtTheSameTimeBothAnswerOneAfterTheOther) {
  auto first = app::testing::make_call("plugin_call", R"({"pluginId":"alpha","func":"count","payload":0})");
  auto second = app::testing::make_call("plugin_call", R"({"pluginId":"alpha","func":"count","payload":0})");
  ASSERT_TRUE(table_->dispatch(first.request));
  ASSERT_TRUE(table_->dispatch(second.request));
  // A set, because either call may run first. Had both started from a fresh counter, both would
  // answer "ok:1" and the set would hold one element instead of two.
  std::set<std::string> answers = {app::testing::answer_of(first), app::testing::answer_of(second)};
  EXPECT_EQ(answers, (std::set<std::string>{"ok:1", "ok:2"}));
}

TEST_F(BackendCalls, BusRequestChecksInOrderGateSelfTargetEnabledServes) {
  struct Case {
    std::string caller, target, method, code, message;
  };
  // "gamma" may call "alpha", which serves nothing, so its row passes the capability check and
  // fails on the method.
  install_on_disk(installed_root(), "gamma", "1.0.0", {"bus:rpc:alpha"});
  reload();
  // Each row passes the checks before the one it names: "beta" lacks the capability, "alpha" holds
  // it but targets itself, and the last two hold it for another chip that doesn't serve the
  // method.
  const Case cases[] = {
      {"beta", "alpha", "echo", "permissionDenied", "plugin 'beta' did not declare the 'bus:rpc:alpha' capability"},
      {"alpha", "alpha", "echo", "invalidArgument", "a plugin cannot RPC itself"},
      {"gamma", "alpha", "echo", "permissionDenied", "bus target 'alpha' does not serve 'echo'"},
      {"alpha", "beta", "count", "permissionDenied", "bus target 'beta' does not serve 'count'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller + "->" + c.target);
    auto e = err("caps_bus_request", {{"pluginId", c.caller}, {"target", c.target}, {"method", c.method}, {"payload", 1}});
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
  }
  // With "beta" dropped from the list, a call that is otherwise allowed and served fails only
  // because its target is disabled.
  enable({"alpha"});
  auto e = err("caps_bus_request", {{"pluginId", "alpha"}, {"target", "beta"}, {"method", "echo"}, {"payload", 1}});
  EXPECT_EQ(e["code"], "moduleDisabled");
  EXPECT_EQ(e["message"], "bus target 'beta' is not enabled");
}

TEST_F(BackendCalls, BusRequestRunsTheTargetsExport) {
  EXPECT_EQ(ok("caps_bus_request", {{"pluginId", "alpha"}, {"target", "beta"}, {"method", "echo"}, {"payload", {{"q", "x"}}}}),
            (nlohmann::json{{"q", "x"}}));
}

TEST_F(BackendCalls, OutputNestedDeeperThanTheReadersLimitFailsTheCallAndNothingElse) {
  // 127 levels is what the strict reader takes; the back end's "deep" answers
  // as many nested arrays as its payload says.
  const std::string refused = "plugin call failed: the output nests deeper than 127 levels";
  struct Case {
    std::string command;
    nlohmann::json args;
  };
  // Builds the same depth for both commands, so a direct call and a bus call are held to one
  // limit.
  auto deep = [](int levels) {
    return std::vector<Case>{
        {"plugin_call", {{"pluginId", "alpha"}, {"func", "deep"}, {"payload", levels}}},
        {"caps_bus_request", {{"pluginId", "alpha"}, {"target", "beta"}, {"method", "deep"}, {"payload", levels}}},
    };
  };
  // 128 is the first depth refused; 50,000 is far beyond it and must give the same plain error.
  for (int levels : {128, 50'000}) {
    for (const auto& c : deep(levels)) {
      SCOPED_TRACE(c.command + " " + std::to_string(levels));
      auto e = err(c.command, c.args);
      EXPECT_EQ(e["code"], "pluginFailed");
      EXPECT_EQ(e["message"], refused);
    }
  }
  for (const auto& c : deep(127)) {
    SCOPED_TRACE(c.command);
    auto value = ok(c.command, c.args);
    // Starts at one because the loop counts only steps into non-empty arrays and the innermost
    // array is empty: [[]] takes one step and gives 2.
    int levels = 1;
    for (const nlohmann::json* v = &value; v->is_array() && !v->empty(); v = &v->front()) ++levels;
    EXPECT_EQ(levels, 127);
  }
}

// A call waiting for a busy chip is charged against the caller's own limit, and giving up must
// leave the busy chip running and its queue empty.
TEST_F(BackendCalls, ABackEndAskingABusyChipWaitsNoLongerThanItsOwnTimeLimit) {
  // "beta" spins with no limit of its own, under the program's bound of a
  // minute; "asker" has 300 ms a call.
  install_on_disk(installed_root(), "asker", "1.0.0", {"bus:rpc:beta"});
  // Edits a manifest already on disk, so it must run before the reload. "ask" is added to the
  // exports here because the fixture's common list doesn't have it.
  const auto with_wasm = [&](const std::string& id, const nlohmann::json& extra) {
    const fs::path file = installed_root() / id / "1.0.0" / "manifest.json";
    auto manifest = nlohmann::json::parse(read_bytes(file));
    for (const auto& [key, value] : extra.items()) manifest["wasm"][key] = value;
    manifest["wasm"]["exports"].push_back("ask");
    write_text(file, manifest.dump());
  };
  with_wasm("asker", {{"timeoutMs", 300}});
  with_wasm("beta", {{"timeoutMs", 0}});
  reload();
  enable({"alpha", "beta", "asker"});
  auto& host = *runtime_.chips->host;
  // Dispatched without reading the answer, so the spin stays in progress; the loop below waits
  // until "beta" is loaded before the second chip asks for it.
  auto spin = app::testing::make_call("plugin_call", R"({"pluginId":"beta","func":"spin","payload":0})");
  ASSERT_TRUE(table_->dispatch(spin.request));
  while (!host.loaded("beta")) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const nlohmann::json ask = {{"pluginId", "asker"}, {"func", "ask"}, {"payload", {{"target", "beta"}, {"method", "echo"}, {"payload", 1}}}};
  auto asked = app::testing::make_call("plugin_call", ask.dump());
  ASSERT_TRUE(table_->dispatch(asked.request));
  // The same answer as a call past its limit; answer_of gives up after a
  // generous bound, and the spin goes on meanwhile.
  EXPECT_EQ(app::testing::answer_of(asked), R"(err:{"code":"pluginFailed","message":"plugin call failed: time limit exceeded","retryable":false})");
  // No answer from the spin yet, so the asker was released by its own limit and not by "beta"
  // becoming free.
  EXPECT_EQ(spin.box->count(), 0u);
  EXPECT_EQ(host.waiting("beta"), 0u);

  // Unloading interrupts the running call, which ends the spin without waiting for the program's
  // bound. The same request then succeeds, with "echo" returning its payload 1.
  host.unload("beta");
  EXPECT_NE(app::testing::answer_of(spin).find("interrupted"), std::string::npos);
  EXPECT_EQ(call("plugin_call", ask), "ok:1");
}

}  // namespace
}  // namespace novra::app::plugins::testing
