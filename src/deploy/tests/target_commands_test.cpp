// The list commands through the command table: the field tests with their
// messages, ids and order, the admin test against the signed-in server, and
// the damaged or unreadable list never written over.
#include "src/deploy/target_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "src/deploy/tests/deploy_fixture.hpp"
#include "src/tests/command_rows_check.hpp"
#include "testing/file_bytes.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

class TargetCommands : public testing::DeployFixture {
 protected:
  // A target that passes every field test, so a test can break one field and know which one was
  // refused. An empty id asks for a new entry; any other id names the entry to replace.
  static nlohmann::json target(std::string id = "") {
    return {{"id", std::move(id)},      {"label", "Studio"},         {"sshHost", "10.0.0.5"},
            {"sshPort", 22},            {"sshUser", "deploy"},       {"serverUrl", "https://team.example"},
            {"projectDir", "/srv/novra"}};
  }
  std::string save(const nlohmann::json& t) { return call("server_deploy_save_target", nlohmann::json{{"target", t}}.dump()); }
  // On an error answer the check fails and the parse then throws on the remaining text, which ends
  // the test.
  nlohmann::json saved_list(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return nlohmann::json::parse(answer.substr(3));
  }
  fs::path list() const { return deploy_folder() / "targets.json"; }
};

// This JSON type sorts its keys, and "code", "message", "retryable" are already in that order, so
// the text can be compared with the answer byte for byte.
std::string refusal(std::string_view message) {
  return "err:" + nlohmann::json{{"code", "invalidArgument"}, {"message", message}, {"retryable", false}}.dump();
}

TEST_F(TargetCommands, TableRowsMatch) { app::testing::expect_table_matches_rows(table_); }

// Each case changes one field of a valid target. A refused field must stop the save before the
// server is asked about the admin role and before the list is written.
TEST_F(TargetCommands, FieldTestsRefuseInOrderWithoutAdminTestOrFile) {
  const std::string name = "Give the server a name.";
  const std::string host = "The SSH host contains characters that aren't allowed";
  const std::string user = "The SSH user contains characters that aren't allowed";
  const std::string folder = "The project folder contains characters that aren't allowed";
  const std::string port = "The SSH port must be 1-65535.";
  const std::string address = "The server address must start with http:// or https://";
  // The limits are tested from both sides: a host of 253 characters passes and 254 fails; a folder
  // of 256 characters, its slash included, passes and 257 fails. A colon is allowed in a host, as
  // IPv6 needs it, but not in a user. A leading hyphen is refused in both, since ssh would read
  // such an argument as an option. "." and doubled slashes pass in a folder, ".." does not, and
  // the scheme must be in lower case.
  struct Case {
    const char* field;
    nlohmann::json value;
    std::string message;  // empty: passes
  } cases[] = {
      {"label", "   ", name},
      {"label", "\u3000Studio\u00a0", ""},
      {"sshHost", "bad host", host},
      {"sshHost", "-oProxyCommand=x", host},
      {"sshHost", "fe80::1", ""},
      {"sshHost", std::string(254, 'a'), host},
      {"sshHost", std::string(253, 'a'), ""},
      {"sshHost", "h\xc3\xa9", host},
      {"sshHost", "", host},
      {"sshUser", "a:b", user},
      {"sshUser", "-l", user},
      {"sshUser", "deploy_1.x-y", ""},
      {"projectDir", "/", folder},
      {"projectDir", "srv/novra", folder},
      {"projectDir", "/srv/../etc", folder},
      {"projectDir", "/srv/no vra", folder},
      {"projectDir", "/srv/$(id)", folder},
      {"projectDir", "/srv/it's", folder},
      {"projectDir", "/" + std::string(256, 'a'), folder},
      {"projectDir", "/" + std::string(255, 'a'), ""},
      {"projectDir", "/srv/./novra//x", ""},
      {"sshPort", 0, port},
      {"serverUrl", "HTTPS://team", address},
      {"serverUrl", "ftp://team", address},
      {"serverUrl", "https://", address},
      {"serverUrl", "https://te am", address},
      {"serverUrl", "https://te\u2028am", address},
      {"serverUrl", "http://team/", ""},
      {"label", "", name},  // the first failing test wins over later ones
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
    auto t = target();
    t[c.field] = c.value;
    // Applies to the last case alone, as "   " is not equal to "". Label and port are then both
    // wrong, and the label's message must be the answer.
    if (std::string(c.field) == "label" && c.value == "") t["sshPort"] = 0;
    const std::string answer = save(t);
    if (c.message.empty()) {
      EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    } else {
      EXPECT_EQ(answer, refusal(c.message));
    }
  }
  // Only the passing saves made the admin test and wrote the file.
  const auto passing = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.message.empty(); });
  // Seven cases pass, so seven role requests are expected, one for each save that got past the
  // field tests.
  EXPECT_EQ(me_requests().size(), static_cast<std::size_t>(passing));
  // Each passing save had an empty id and was appended, so the file holds as many entries as there
  // were passes, even though they are nearly equal.
  EXPECT_EQ(nlohmann::json::parse(read_file(list())).size(), static_cast<std::size_t>(passing));
  // A port past 16 bits never reaches the body.
  auto t = target();
  // One more than 65535, the largest 16-bit value. The count of role requests below must stay the
  // same, which shows that the call was turned away before the admin test.
  t["sshPort"] = 65536;
  EXPECT_TRUE(save(t).starts_with("err:")) << save(t);
  EXPECT_EQ(me_requests().size(), static_cast<std::size_t>(passing));
}

// Follows one list through adding, changing and removing, and each step uses the ids given out by
// the first two saves.
TEST_F(TargetCommands, SavesAppendCleanAndReplaceInPlace) {
  auto t = target();
  t["label"] = "  Main  ";
  t["sshHost"] = " 10.0.0.5 ";
  t["serverUrl"] = " https://team.example// ";
  t["projectDir"] = "/srv/novra/";
  auto first = saved_list(save(t));
  auto second = saved_list(save(target()));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]);
  const std::string id1 = second[0]["id"], id2 = second[1]["id"];
  EXPECT_TRUE(id1.starts_with("srv-") && id2.starts_with("srv-"));
  // The part after "srv-" must be a number, or the conversion throws, and it must not go down from
  // one save to the next.
  EXPECT_LE(std::stoull(id1.substr(4)), std::stoull(id2.substr(4)));
  EXPECT_EQ(second[0]["label"], "Main");
  EXPECT_EQ(second[0]["sshHost"], "10.0.0.5");
  EXPECT_EQ(second[0]["serverUrl"], "https://team.example");
  EXPECT_EQ(second[0]["projectDir"], "/srv/novra");

  // A save with a known id sends the whole target, not just the changed fields. The entry keeps
  // its place in the list and its neighbour is untouched.
  auto changed = target(id1);
  changed["label"] = "Renamed";
  changed["sshPort"] = 2222;
  auto third = saved_list(save(changed));
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0]["id"], id1);
  EXPECT_EQ(third[0]["label"], "Renamed");
  EXPECT_EQ(third[0]["sshPort"], 2222);
  EXPECT_EQ(third[1], second[1]);
  EXPECT_EQ(saved_list(call("server_deploy_targets")), third);

  // A removed target cannot be saved back; the file stays as it was.
  EXPECT_EQ(saved_list(call("server_deploy_remove_target", R"({"id":")" + id1 + R"("})")).size(), 1u);
  const std::string before = read_file(list());
  // The id is not empty but no longer in the list, so the save is refused and not treated as a new
  // entry; otherwise a stale form would bring back a removed server.
  EXPECT_EQ(save(changed), refusal("That server isn't in the list any more."));
  EXPECT_EQ(read_file(list()), before);
}

TEST_F(TargetCommands, RemovingAnUnknownIdRewritesTheSameList) {
  auto list_after = saved_list(save(target()));
  // The inode number tells a replaced file from one written in place: a new file made while the
  // old one still exists can't have the same number.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(list().c_str(), &st), 0);
    return st.st_ino;
  };
  for (int i = 0; i < 2; ++i) {
    // Taken anew in each pass, because a number freed by one save may be used again by a later
    // one; only neighbouring files are sure to differ.
    const auto before = inode();
    EXPECT_EQ(saved_list(call("server_deploy_remove_target", R"({"id":"srv-none"})")), list_after);
    EXPECT_NE(inode(), before) << "saved (a new file renamed over it) also when nothing was dropped";
  }
  EXPECT_EQ(saved_list(call("server_deploy_targets")), list_after);
}

TEST_F(TargetCommands, ConcurrentSavesLoseNoTarget) {
  std::vector<app::testing::Call> calls;
  for (int i = 0; i < 8; ++i) {
    auto t = target();
    t["label"] = "S" + std::to_string(i);
    // All calls are prepared first, so that nothing but the dispatching lies between one save and
    // the next.
    calls.push_back(app::testing::make_call("server_deploy_save_target", nlohmann::json{{"target", t}}.dump()));
  }
  // Every call is dispatched before the first answer is read, so the saves can overlap. Each one
  // reads the list, adds an entry and writes the list back; two that started from the same list
  // would leave fewer than eight entries.
  for (auto& c : calls) table_.dispatch(c.request);
  for (auto& c : calls) EXPECT_TRUE(app::testing::answer_of(c).starts_with("ok:"));
  EXPECT_EQ(nlohmann::json::parse(read_file(list())).size(), 8u);
}

TEST_F(TargetCommands, AdminTestAnswers) {
  const std::string not_admin =
      R"(err:{"code":"permissionDenied","message":"Server Update is for server admins.","retryable":false})";
  // Only the exact string "admin" in an object passes; other case, an array or a missing role
  // means "not an admin". A 401 is an io error even with an admin body, so the status is looked at
  // before the body, and so is a body that isn't JSON.
  struct Case {
    int status;
    const char* body;
    std::string answer_prefix;
  } cases[] = {
      {200, R"({"role":"admin","name":"x"})", "ok:"},
      {200, R"({"role":"Admin"})", not_admin},
      {200, R"({"role":["admin"]})", not_admin},
      {200, R"({"role":"member"})", not_admin},
      {200, R"(["admin"])", not_admin},
      {200, R"({})", not_admin},
      {401, R"({"role":"admin"})", R"(err:{"code":"io","message":"couldn't confirm your admin role: )"},
      {200, "not json", R"(err:{"code":"io","message":"couldn't confirm your admin role: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer_me(c.status, c.body);
    // The id is in no list, but removing an unknown id succeeds, so the answer depends on the role
    // alone. The second call runs only when the expectation fails, to show the answer.
    EXPECT_TRUE(call("server_deploy_remove_target", R"({"id":"x"})").starts_with(c.answer_prefix))
        << call("server_deploy_remove_target", R"({"id":"x"})");
  }
  // The request goes to the signed-in server with one slash and the token.
  auto requests = me_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "/v1/me Bearer tok-1");
  // Counted before signing out, so that the comparison below covers just the calls made without a
  // sign-in.
  const auto count = requests.size();
  sign_out();
  const std::string signed_out =
      R"(err:{"code":"invalidState","message":"not signed in to a team server","retryable":true})";
  EXPECT_EQ(call("server_deploy_remove_target", R"({"id":"x"})"), signed_out);
  // The target is valid, so the save passes the field tests and is stopped by the missing sign-in.
  EXPECT_EQ(save(target()), signed_out);
  EXPECT_EQ(me_requests().size(), count) << "no request without a sign-in";
  EXPECT_EQ(call("server_deploy_targets"), "ok:[]") << "listing makes no admin test";
}

TEST_F(TargetCommands, DamagedListIsQuarantinedAndUnreadableListIsRefused) {
  saved_list(save(target()));
  // Thirty bytes end inside the first entry, so the file is no longer valid JSON.
  const std::string damaged = read_file(list()).substr(0, 30);
  write_file(list(), damaged);
  EXPECT_EQ(call("server_deploy_targets"), "ok:[]");
  // The bytes are kept beside the list under ".corrupt", so an empty answer doesn't mean that the
  // entries are lost.
  EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt")), damaged);
  // The new list starts from empty, and the check after it shows that this save leaves the kept
  // bytes alone.
  EXPECT_EQ(saved_list(save(target())).size(), 1u);
  EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt")), damaged);

  fs::remove(list());
  // A directory in the file's place makes reading fail without any damaged content. This must be
  // refused, not taken for an empty list, since a save would then replace what couldn't be read.
  fs::create_directories(list());
  const std::string refused = save(target());
  EXPECT_TRUE(refused.starts_with(R"(err:{"code":"io","message":"The server list can't be read ()")) << refused;
  EXPECT_TRUE(call("server_deploy_remove_target", R"({"id":"x"})").starts_with(R"(err:{"code":"io")"));
  EXPECT_TRUE(fs::is_directory(list()));
}

}  // namespace
}  // namespace novra::app::deploy
