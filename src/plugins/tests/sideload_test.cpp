/*
 * Runs the sideload_plugin command from a chip folder on disk to the files it leaves behind. A
 * test writes a chip, packs it, sends the package as a JSON list of byte values, and lets a fake
 * team server answer whether the account may sideload. Signing in and setting that answer must
 * come before the call. The outcome is read from the reply or error, the sideload root and the
 * recorded pluginsChanged events.
 */
#include "src/plugins/tests/chips_fixture.hpp"
#include "testing/run_program.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::plugins::testing {
namespace {

// The loop variable is unsigned so that high bytes stay positive: the second byte of a gzip
// stream, 0x8b, is sent as 139, where a signed char would give -117.
nlohmann::json bytes_json(const std::string& bytes) {
  nlohmann::json list = nlohmann::json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

class Sideload : public ChipsFixture {
 protected:
  // Takes the address as an argument so that a test can vary its form, for example with a trailing
  // slash.
  void sign_in(const std::string& url) {
    EXPECT_EQ(call("set_server_session", {{"serverUrl", url}, {"token", server_.token()}}), "ok:null");
  }
  // The folder name is built from id, version and the dot prefix, so packages that differ in one
  // of these do not overwrite each other's sources. The range is not part of it: two calls that
  // differ only in range write to the same folder.
  std::string package(const std::string& id, const std::string& version, bool dot_prefix = false,
                      const std::string& range = "0.28.0") {
    const fs::path folder = dir_.path() / "work" / (id + "-" + version + (dot_prefix ? "-dot" : ""));
    write_chip(folder, id, version);
    // With the default range the manifest stays as write_chip left it, so the default here has to
    // agree with the range write_chip puts in.
    if (range != "0.28.0") {
      auto m = nlohmann::json::parse(read_bytes(folder / "manifest.json"));
      m["engineApiRange"] = range;
      write_text(folder / "manifest.json", m.dump());
    }
    return make_package(folder, dot_prefix);
  }
  nlohmann::json sideload(const std::string& bytes) { return {{"bytes", bytes_json(bytes)}}; }

  novra::testing::FakeTeamServer server_;
};

// The bytes sent are no package at all, so this error also shows that the login is checked before
// the bytes are looked at.
TEST_F(Sideload, NeedsATeamServerLoginFirst) {
  auto e = err("sideload_plugin", sideload("whatever"));
  EXPECT_EQ(e, (nlohmann::json{{"code", "invalidState"}, {"message", "not signed in to a team server"}, {"retryable", true}}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Sideload, OnlyAnExplicitTrueFromTheServerPermits) {
  // The added slash must not double up: the request target is compared below with exactly
  // "/v1/me/can-sideload".
  sign_in(server_.base_url() + "/");
  const std::string refusal =
      "sideloading local chips is not enabled for this account (ask an admin: Studio Admin > Plugins > Sideloading)";
  // A 2xx status, even 299, is judged by its body, where just the JSON boolean true counts; the
  // string "true" and a bare array are refusals. Other statuses are reported as a failed check,
  // with a placeholder where the code has no known phrase.
  const std::pair<novra::testing::TeamServerReply, std::string> cases[] = {
      {{200, R"({"canSideload":false})"}, refusal},
      {{200, "{}"}, refusal},
      {{200, R"({"canSideload":"true"})"}, refusal},
      {{200, R"([true])"}, refusal},
      {{401, R"({"error":"who"})"}, "could not verify sideload permission: HTTP 401 Unauthorized"},
      {{299, "{}"}, refusal},
      {{599, ""}, "could not verify sideload permission: HTTP 599 <unknown status code>"},
  };
  // One well-formed package serves all the cases, so a refusal can only come from the server's
  // reply.
  const std::string pkg = package("side", "1.0.0");
  for (const auto& [reply, message] : cases) {
    server_.set_can_sideload(reply);
    auto e = err("sideload_plugin", sideload(pkg));
    EXPECT_EQ(e, (nlohmann::json{{"code", "permissionDenied"}, {"message", message}, {"retryable", false}})) << reply.body;
  }
  // A body that does not parse has a message of its own. Only its start is compared, which leaves
  // the wording of the parse error open.
  server_.set_can_sideload({200, "not json"});
  auto e = err("sideload_plugin", sideload(pkg));
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("malformed can-sideload reply: ")) << e;
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.target, "/v1/me/can-sideload");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + server_.token());
  }
  EXPECT_FALSE(fs::exists(sideload_root() / "side"));
}

TEST_F(Sideload, APermittedPackageLandsInTheSideloadRootAndHidesTheInstalledCopy) {
  // The older copy must be on disk and loaded before the sideload, or there would be nothing to
  // hide.
  install_on_disk(installed_root(), "side", "0.9.0");
  reload();
  sign_in(server_.base_url());
  server_.set_can_sideload({200, R"({"canSideload":true})"});
  auto info = ok("sideload_plugin", sideload(package("side", "1.0.0")));
  EXPECT_EQ(info["id"], "side");
  EXPECT_EQ(info["status"], "ok");
  EXPECT_EQ(info["sideload"], true);
  EXPECT_EQ(info["uiUrl"], "novra-plugin://localhost/side/__side__/1.0.0/index.html");
  EXPECT_TRUE(fs::exists(sideload_root() / "side" / "1.0.0" / "manifest.json"));
  // Hiding is not removing: the installed copy's files stay where they were.
  EXPECT_TRUE(fs::exists(installed_root() / "side" / "0.9.0" / "manifest.json"));
  // The count covers the whole test up to here, including the reload above, so the sideload may
  // announce itself just once.
  EXPECT_EQ(events_.engine("pluginsChanged").size(), 1u);

  // An engine range this build does not meet still installs, and says so.
  info = ok("sideload_plugin", sideload(package("future", "1.0.0", false, "^9.0.0")));
  EXPECT_EQ(info["status"], "incompatible");
  EXPECT_TRUE(info.contains("reason"));
}

TEST_F(Sideload, PackagesThatAreNotChipsAreRefusedBeforeTheDiskIsTouched) {
  sign_in(server_.base_url());
  // Permission is granted so that the refusals below come from the packages themselves.
  server_.set_can_sideload({200, R"({"canSideload":true})"});
  auto e = err("sideload_plugin", sideload("plain text, not gzip"));
  EXPECT_EQ(e["code"], "invalidArgument");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("not a valid .chip: extract failed: ")) << e;

  const fs::path folder = dir_.path() / "work" / "v2";
  write_chip(folder, "v2", "1.0.0");
  auto m = nlohmann::json::parse(read_bytes(folder / "manifest.json"));
  // The rest of the manifest stays valid, which leaves the schema version as the one reason to
  // refuse.
  m["schemaVersion"] = 2;
  write_text(folder / "manifest.json", m.dump());
  e = err("sideload_plugin", sideload(make_package(folder)));
  EXPECT_EQ(e["message"], "not a valid .chip: package invalid: unsupported schemaVersion 2");

  const fs::path no_ui = dir_.path() / "work" / "noui";
  write_chip(no_ui, "noui", "1.0.0");
  fs::remove(no_ui / "index.html");
  e = err("sideload_plugin", sideload(make_package(no_ui)));
  // Unlike the failed extraction above, a missing UI file is an "io" error, and its message lacks
  // the "not a valid .chip" prefix.
  EXPECT_EQ(e["code"], "io");
  EXPECT_EQ(e["message"], "package invalid: UI entry index.html missing");
  EXPECT_FALSE(fs::exists(sideload_root() / "noui"));

  // An uncompressed tar of a whole chip is refused as not a chip at all.
  const fs::path plain = dir_.path() / "work" / "plain";
  write_chip(plain, "plain", "1.0.0");
  auto tar = novra::testing::run_program({"tar", "-cf", (dir_.path() / "work" / "plain.tar").string(), "-C", plain.string(),
                                          "index.html", "logic.wasm", "manifest.json"});
  // Without the archive the next step would have no bytes to send, so a failing tar ends the test
  // here.
  ASSERT_TRUE(tar.succeeded()) << tar.err;
  e = err("sideload_plugin", sideload(read_bytes(dir_.path() / "work" / "plain.tar")));
  EXPECT_EQ(e["code"], "invalidArgument");
  EXPECT_EQ(e["message"], "not a valid .chip: extract failed: the package is not a gzip stream");
  EXPECT_FALSE(fs::exists(sideload_root() / "plain"));
  // None of the four refused packages may have announced a change.
  EXPECT_TRUE(events_.engine("pluginsChanged").empty());
}

TEST_F(Sideload, APackageMadeWithTarOfItsFolderSideloads) {
  // `tar -C folder .` names every member "./…", the manifest "./manifest.json".
  sign_in(server_.base_url());
  server_.set_can_sideload({200, R"({"canSideload":true})"});
  auto info = ok("sideload_plugin", sideload(package("dotted", "1.0.0", true)));
  EXPECT_EQ(info["id"], "dotted");
  EXPECT_EQ(info["status"], "ok");
  EXPECT_TRUE(fs::is_regular_file(sideload_root() / "dotted" / "1.0.0" / "manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(sideload_root() / "dotted" / "1.0.0" / "index.html"));
}

}  // namespace
}  // namespace novra::app::plugins::testing
