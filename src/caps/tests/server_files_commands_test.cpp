/*
 * Drives the caps_files_download_server_file command through a real command table against two
 * in-process servers, a fake team server and the fake cloud backend. ServerFiles lays out a
 * private data root, home and configuration with three installed chips; a test then sets a session
 * slot or passes a cloud company, sends the command as JSON, and compares the "ok:" or "err:" text
 * and the files left on disk. ServerFilesCloud adds a signed-in cloud account and a ready bundle,
 * and calls cloud_plugin_file_upload directly, because the upload is not a command here. No
 * session is set by default, so a test that wants the team server must call set_session() first.
 */
#include "src/caps/server_files_commands.hpp"

#include <gtest/gtest.h>

#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "novra-ingest/bundle.hpp"
#include "novra-ingest/cloud_chip_files.hpp"
#include "src/app/http_client.hpp"
#include "src/caps/server_files_target.hpp"
#include "novra-ingest/tests/transfer_fixture.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps {
namespace {
using app::testing::answer_of;
using app::testing::make_call;
using core::ApiErrorCode;
using novra::testing::read_file;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;
using ingest::testing::make_targz;
using ingest::testing::PrivateRoot;
using ingest::testing::TarEntry;
using ingest::server_file_bundle;
using ingest::cloud_plugin_file_to_temp;
using ingest::cloud_plugin_file_upload;
using ingest::CloudPluginFileKey;
using nlohmann::json;
using cloud::CloudHooks;
namespace fs = std::filesystem;

constexpr const char* kOrg = "0b6f3c4e-1111-4222-8333-444455556666";
// Only compared as text in the target table; no test here sends a request to it.
constexpr const char* kStorageUrl = "http://127.0.0.1:9/files";

// Builds the whole error answer for comparison byte for byte. The keys come out in sorted order,
// so err("notFound", "x") gives err:{"code":"notFound","message":"x","retryable":false}.
std::string err(std::string_view code, std::string_view message, bool retryable = false) {
  return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
}

class ServerFiles : public cloud::testing::CloudFixture {
 protected:
  // The scoped variables are members and so are set before this body runs, which lets the chips
  // and the downloads folder land below dir_. The order inside matters too: the chips are written
  // first, then scanned, then the state is handed to managed_.
  ServerFiles() {
    // Bundles of several megabytes pass through the fake backend, slowly
    // under the sanitizers: the fixture's short transfer limit is for hangs.
    CloudHooks h = hooks();
    h.transfer_client = [] {
      HttpClientConfig c;
      c.connect_timeout = std::chrono::seconds(20);
      c.total_timeout = std::chrono::seconds(300);
      return std::expected<HttpClient, core::ApiError>(HttpClient(c));
    };
    // Puts a context with the longer limits in place of the base fixture's. It has to happen
    // before manage(cloud) below, so that the command and the tests' direct uploads share one
    // context.
    cloud = std::make_shared<cloud::CloudContext>(store, h);
    chip("lib", {"files:library"}, false);
    chip("company", {"files:library"}, true);
    chip("bare", {}, false);
    // With HOME at dir_/home this makes the downloads folder dir_/home/Fetched, a name that can
    // only come from reading this file.
    write_file(dir_.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // One scan after the three chips are written; chip() only writes the folder, so a chip added
    // later stays unknown until another scan.
    state_->installed->value = plugins::plugins_scan_dirs();
    managed_.manage(state_);
    managed_.manage(cloud);
    // Keeps two negative answers apart: nullopt for a chip that is not installed, an empty set for
    // one installed without a manifest. The lambda holds its own shared pointer to the state.
    app_.chip_grants = [state = state_](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    register_server_files_commands(table_);
  }

  // A company chip differs from the others only in its storage capability, which names the
  // "company" server as required.
  void chip(const std::string& id, std::vector<std::string> grants, bool company) {
    json caps = {{"grants", grants}};
    if (company) caps["storage"] = {{"server", "company"}, {"required", true}};
    app::testing::write_installed_chip(stores::plugins_dir(), id, caps);
  }

  void set_session() { state_->server_session->value = ServerSession{team_.base_url(), team_.token()}; }

  // Sends one command and returns its answer text. Dispatch is expected to return true for refused
  // calls as well, so a failure has to be read from the answer and not from that result.
  std::string run(json args, const std::string& command = "caps_files_download_server_file") {
    auto call = make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return answer_of(call);
  }
  // Without opts a JSON null is sent, while a missing cloud_org leaves its key out altogether.
  std::string download(const std::string& chip_id, const std::string& file_id, json opts = nullptr,
                       std::optional<std::string> cloud_org = std::nullopt) {
    json args = {{"pluginId", chip_id}, {"coll", "assets"}, {"fileId", file_id}, {"opts", opts}};
    if (cloud_org) args["cloudOrg"] = *cloud_org;
    return run(args);
  }
  // The answer's path and size, checked against the file on disk.
  std::pair<fs::path, std::string> landed(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:{\"path\":")) << answer;
    // EXPECT_TRUE does not stop the test, so an error answer must return here before its text is
    // parsed as JSON. The caller then gets an empty path and empty bytes, and its own checks fail.
    if (!answer.starts_with("ok:")) return {};
    json a = json::parse(answer.substr(3));
    fs::path p = a["path"].get<std::string>();
    std::string bytes = read_file(p);
    EXPECT_EQ(a["bytes"], bytes.size());
    return {p, bytes};
  }

  // Declared first because the variables and the private root below take their paths from it; it
  // is therefore also destroyed after them. In the same way managed_ and app_tasks_ must come
  // before app_, and app_ before table_, since each is built from the earlier ones.
  ScratchDir dir_;
  ScopedEnv data_{"NOVRA_DATA_DIR", (dir_.path() / "data").c_str()};
  ScopedEnv home_{"HOME", (dir_.path() / "home").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  PrivateRoot root_{dir_.path()};
  novra::testing::FakeTeamServer team_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  ManagedState managed_;
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{nullptr, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
};

// The order of choice: a team session wins whatever else is given. Without one, a company chip
// takes the storage session or fails and never falls back to the cloud company, while another chip
// takes the cloud company and ignores the storage session. The company id is trimmed, so blanks
// around it are dropped and a value of blanks alone counts as none.
TEST_F(ServerFiles, TargetChoice) {
  struct Case {
    std::string chip;
    bool session;
    bool storage;  // the storage-server session is set
    std::optional<std::string> cloud_org;
    std::string want;  // "team", "company:<url>", "cloud:<org>" or the error text
  } cases[] = {
      {"lib", true, false, kOrg, "team"},
      {"lib", false, false, std::string("  ") + kOrg + "\t", std::string("cloud:") + kOrg},
      {"lib", false, false, "   ", "not signed in to a team server"},
      {"lib", false, false, std::nullopt, "not signed in to a team server"},
      {"lib", false, true, std::nullopt, "not signed in to a team server"},
      {"company", false, false, kOrg, "the company file server is not connected"},
      {"company", false, false, std::nullopt, "the company file server is not connected"},
      {"company", true, false, kOrg, "team"},
      {"company", true, true, kOrg, "team"},
      {"company", false, true, kOrg, "company:" + std::string(kStorageUrl)},
      {"bare", true, false, kOrg, "plugin 'bare' did not declare the 'files:library' capability"},
      {"ghost", true, false, kOrg, "plugin 'ghost' is not installed / not compatible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + (c.session ? " with session" : "") + (c.storage ? " with storage session" : ""));
    // Both slots are emptied for each row, so no row inherits a session from the one before.
    state_->server_session->value.reset();
    state_->storage_session->value.reset();
    if (c.session) set_session();
    if (c.storage) state_->storage_session->value = ServerSession{kStorageUrl, "storage-token"};
    auto target = server_files_target(app_, *state_, c.chip, c.cloud_org);
    std::string got;
    if (!target) got = target.error().message;
    else if (std::holds_alternative<TeamServerTarget>(*target)) got = "team";
    else if (auto* company = std::get_if<CompanyServerTarget>(&*target)) got = "company:" + company->session.baseUrl;
    else got = "cloud:" + std::get<CloudTarget>(*target).company_id;
    EXPECT_EQ(got, c.want);
    // Both "not connected" refusals must be marked retryable, since signing in can cure them; the
    // missing capability and the missing chip are not checked for it.
    if (!target && c.want.starts_with("not signed")) {
      EXPECT_EQ(target.error().retryable, std::optional<bool>(true));
    }
    if (!target && c.want.starts_with("the company")) {
      EXPECT_EQ(target.error().code, ApiErrorCode::invalidState);
      EXPECT_EQ(target.error().retryable, std::optional<bool>(true));
    }
  }
  // A company-storage chip reads the storage-server slot, never the team-server one.
  state_->storage_session->value.reset();
  set_session();
  // With the same state server_files_target answers "team" in the table above; this narrower
  // lookup must report no session instead.
  EXPECT_TRUE(std::holds_alternative<CompanyStorageNoSession>(company_server_session(*state_, "company")));
  state_->storage_session->value = ServerSession{kStorageUrl, "storage-token"};
  auto company = company_server_session(*state_, "company");
  ASSERT_TRUE(std::holds_alternative<TeamServerSession>(company));
  EXPECT_EQ(std::get<TeamServerSession>(company).token, "storage-token");
  // Both slots are filled at this point, so the answer depends on the chip's manifest and not on a
  // missing session.
  EXPECT_TRUE(std::holds_alternative<NotCompanyStorage>(company_server_session(*state_, "lib")));
}

TEST_F(ServerFiles, WholeBundleToTheTemporaryRootOrDownloads) {
  set_session();
  team_.put_plugin_file("lib", "assets", "rock", "bundle-bytes-v1");
  auto [temp, bytes] = landed(download("lib", "rock"));
  EXPECT_EQ(bytes, "bundle-bytes-v1");
  EXPECT_EQ(temp.parent_path(), root_.root());
  EXPECT_TRUE(temp.filename().string().starts_with("novra-sf-download-")) << temp;
  EXPECT_TRUE(temp.filename().string().ends_with(".tar.gz")) << temp;
  // The chip owns a temporary result; only it is left.
  EXPECT_EQ(root_.transfer_files().size(), 1u);
  fs::remove(temp);

  fs::path downloads = dir_.path() / "home" / "Fetched";
  // Each pass asks for the same file again. The number goes before the whole ".tar.gz" ending,
  // giving "rock (2).tar.gz" and not "rock.tar (2).gz".
  for (std::string want : {"rock.tar.gz", "rock (2).tar.gz", "rock (3).tar.gz"}) {
    auto [path, got] = landed(download("lib", "rock", {{"toDownloads", true}}));
    EXPECT_EQ(path, downloads / want);
    EXPECT_EQ(got, "bundle-bytes-v1");
  }
  EXPECT_EQ(read_file(downloads / "rock.tar.gz"), "bundle-bytes-v1");  // never replaced
  // The wished name is trimmed and the characters ':' and '?' each become '-', so "  a:b?.tgz "
  // lands as "a-b-.tgz".
  auto [named, _] = landed(download("lib", "rock", {{"toDownloads", true}, {"fileName", "  a:b?.tgz "}}));
  EXPECT_EQ(named, downloads / "a-b-.tgz");
  // toDownloads must be exactly true; the array form is read by position.
  auto [not_moved, __] = landed(download("lib", "rock", {{"toDownloads", false}, {"member", "   "}}));
  // A member of blanks alone counts as no member: the whole bundle is answered, in the temporary
  // root.
  EXPECT_EQ(not_moved.parent_path(), root_.root());
  auto [by_position, ___] = landed(download("lib", "rock", json::array({nullptr, nullptr, true, "pos.bin"})));
  EXPECT_EQ(by_position, downloads / "pos.bin");
}

TEST_F(ServerFiles, VersionsAndServerErrors) {
  set_session();
  team_.put_plugin_file("lib", "assets", "rock", "one");
  team_.put_plugin_file("lib", "assets", "rock", "two");
  EXPECT_EQ(landed(download("lib", "rock", {{"v", 1}})).second, "one");
  // The version travels as a query, and the request without one must carry no query at all, which
  // makes the server answer with its newest version.
  EXPECT_EQ(team_.requests().back().target, "/v1/plugin-files/lib/assets/rock?v=1");
  EXPECT_EQ(landed(download("lib", "rock")).second, "two");
  EXPECT_EQ(team_.requests().back().target, "/v1/plugin-files/lib/assets/rock");
  EXPECT_EQ(team_.requests().back().headers.at("authorization"), "Bearer " + team_.token());

  EXPECT_EQ(download("lib", "rock", {{"v", 9}}), err("notFound", "download: no such file — no such version"));
  EXPECT_EQ(download("lib", "nothing"), err("notFound", "download: no such file — no such file"));
  // The server's body is quoted in the message but cut short: 400 characters go in and the first
  // 300 come out.
  team_.add_fault("GET", "/v1/plugin-files/", {500, std::string(400, 'x'), "text/plain"});
  EXPECT_EQ(download("lib", "rock"), err("internal", "download: server HTTP 500: " + std::string(300, 'x')));
  state_->server_session->value = ServerSession{team_.base_url(), "expired"};
  EXPECT_EQ(download("lib", "rock"), err("permissionDenied", "download: not signed in or session expired"));
  state_->server_session->value = ServerSession{"http://127.0.0.1:1", "t"};
  std::string unreachable = download("lib", "rock");
  // Only the start is compared, because the rest is the transport's own wording for the failed
  // connection.
  EXPECT_TRUE(unreachable.starts_with(R"(err:{"code":"io","message":"download send: )")) << unreachable;
  // The two are the "one" and "two" results above, which this test does not delete; none of the
  // failed downloads may add a file.
  EXPECT_TRUE(root_.transfer_files().size() == 2u) << "only the two results the chip owns";
}

TEST_F(ServerFiles, MembersOfTheBundle) {
  set_session();
  // The true flag marks directories, so "docs/readme.txt" is a folder carrying the very name asked
  // for below. Two regular files share the base name readme.txt in different case, and their
  // contents tell which one was picked.
  team_.put_plugin_file("lib", "assets", "pack",
                        make_targz({{"docs", "", true},
                                    {"docs/readme.txt", "", true},
                                    {"bundle/readme.txt", "first"},
                                    {"other/README.TXT", "second"},
                                    {"model.obj", "o"}}));
  // The request is trimmed, and matching ignores case and skips directories. With no regular file
  // at docs/readme.txt the base name decides, and the first such file in the bundle,
  // bundle/readme.txt, wins over other/README.TXT. The result takes the spelling of the request,
  // Readme.TXT.
  auto [member, bytes] = landed(download("lib", "pack", {{"member", " docs/Readme.TXT "}}));
  EXPECT_EQ(bytes, "first");
  EXPECT_EQ(member.filename(), "Readme.TXT");
  EXPECT_EQ(member.parent_path().parent_path(), root_.root());
  EXPECT_TRUE(member.parent_path().filename().string().starts_with("novra-sf-member-"));
  EXPECT_FALSE(fs::exists(member.string() + ".part"));
  // A temporary member sits in a folder of its own, so cleaning up means removing the parent
  // folder and not just the file.
  fs::remove_all(member.parent_path());
  EXPECT_TRUE(root_.transfer_files().empty()) << "the downloaded bundle is deleted";

  fs::path downloads = dir_.path() / "home" / "Fetched";
  // Without fileName the download is named as the member was requested, MODEL.OBJ, although the
  // bundle says model.obj; the next call shows that fileName overrides this.
  EXPECT_EQ(landed(download("lib", "pack", {{"member", "MODEL.OBJ"}, {"toDownloads", true}})).first,
            downloads / "MODEL.OBJ");
  EXPECT_EQ(landed(download("lib", "pack", {{"member", "model.obj"}, {"toDownloads", true}, {"fileName", "mesh.obj"}})).first,
            downloads / "mesh.obj");
  // A file that happens to carry the work file's name is left alone.
  write_file(downloads / "mesh.obj.part", "user's own");
  EXPECT_EQ(landed(download("lib", "pack", {{"member", "model.obj"}, {"toDownloads", true}, {"fileName", "mesh.obj"}})).first,
            downloads / "mesh (2).obj");
  EXPECT_EQ(read_file(downloads / "mesh.obj.part"), "user's own");
  EXPECT_FALSE(fs::exists(downloads / "mesh.obj (2).part"));
  EXPECT_EQ(read_file(downloads / "mesh.obj"), "o");

  // What follows the last slash is the name, and here it is empty, so the request itself is wrong.
  // Plain "docs" in the next call is a valid name, but it exists only as a directory and counts as
  // not found.
  EXPECT_EQ(download("lib", "pack", {{"member", "docs/"}}), err("invalidArgument", "empty member name"));
  EXPECT_EQ(download("lib", "pack", {{"member", "docs"}}), err("notFound", "member 'docs' is not in the bundle"));
  EXPECT_EQ(download("lib", "pack", {{"member", "a\\nothing.txt"}}),
            err("notFound", "member 'a\\nothing.txt' is not in the bundle"));
  EXPECT_TRUE(root_.transfer_files().empty()) << "failed extractions leave no bundle or member folder";

  // The download itself succeeds here and only the extraction fails, so the fetched bundle has to
  // be deleted on that path too.
  team_.put_plugin_file("lib", "assets", "junk", "not a gzip stream");
  std::string junk = download("lib", "junk", {{"member", "x"}});
  EXPECT_TRUE(junk.starts_with(R"(err:{"code":"io")")) << junk;
  EXPECT_TRUE(root_.transfer_files().empty());
}

TEST_F(ServerFiles, TruncatedMemberIsRefusedAndLeavesNothing) {
  set_session();
  // A header that promises 100 bytes over 10, as a broken upload leaves it.
  std::string script =
      "import gzip, io, sys, tarfile\n"
      "info = tarfile.TarInfo(\"cut.bin\"); info.size = 100\n"
      "raw = info.tobuf(tarfile.GNU_FORMAT) + b\"0123456789\"\n"
      "sys.stdout.buffer.write(gzip.compress(raw))\n";
  std::string bundle = ingest::testing::python(script);
  // Stops when the script's output ends with "exit 1", so that such text is not uploaded as if it
  // were the bundle.
  ASSERT_FALSE(bundle.ends_with("exit 1"));
  team_.put_plugin_file("lib", "assets", "cut", bundle);
  // Run for both destinations, since the unfinished file would be left in a different folder in
  // each case.
  for (bool to_downloads : {false, true}) {
    std::string got = download("lib", "cut", {{"member", "cut.bin"}, {"toDownloads", to_downloads}});
    // The count of bytes found lies between the two checks and is left open. The ending below
    // needs the x delimiter, because its text contains a bracket followed by a quote, which would
    // end a plain raw string early.
    EXPECT_TRUE(got.starts_with(R"(err:{"code":"io","message":"truncated bundle: member has )")) << got;
    EXPECT_TRUE(got.ends_with(R"x( of 100 bytes (re-upload it)","retryable":false})x")) << got;
  }
  EXPECT_TRUE(root_.transfer_files().empty());
  fs::path downloads = dir_.path() / "home" / "Fetched";
  // fs::is_empty throws for a missing folder, so this also requires the downloads folder to exist
  // after the refused download.
  EXPECT_TRUE(fs::is_empty(downloads)) << "no .part file is left";
}

TEST_F(ServerFiles, ArgumentsAreCheckedBeforeAnyTraffic) {
  set_session();
  EXPECT_EQ(download("lib", "a/b"), err("invalidArgument", "invalid fileId 'a/b'"));
  // Both names are bad and the collection is the one reported, which fixes the order of the two
  // checks.
  EXPECT_EQ(run({{"pluginId", "lib"}, {"coll", ".."}, {"fileId", "a/b"}}), err("invalidArgument", "invalid collection '..'"));
  EXPECT_EQ(download("bare", "x"), err("permissionDenied", "plugin 'bare' did not declare the 'files:library' capability"));
  // Arguments of the wrong shape are answered with a plain JSON string instead of an object with a
  // code, so err() cannot build the expected text.
  std::string bad_opts = download("lib", "x", "text");
  EXPECT_TRUE(bad_opts.starts_with("err:\"invalid args `opts` for command `caps_files_download_server_file`")) << bad_opts;
  std::string bad_v = download("lib", "x", {{"v", "1"}});
  EXPECT_TRUE(bad_v.starts_with("err:\"invalid args `opts`")) << bad_v;
  // A session was set for every call above, so a request could have been sent; the zero shows that
  // each refusal came first.
  EXPECT_EQ(team_.requests().size(), 0u);
  state_->server_session->value.reset();
  EXPECT_EQ(download("lib", "x"), err("invalidState", "not signed in to a team server", true));
  EXPECT_EQ(download("company", "x", nullptr, kOrg), err("invalidState", "the company file server is not connected", true));
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(ServerFiles, CompanyChipUsesTheSessionAndCloudOrgIsIgnoredWithASession) {
  set_session();
  // Both chips hold a file under the same collection and id but with different bytes, so the
  // content proves that the chip id is part of the lookup.
  team_.put_plugin_file("company", "assets", "f", "company-bytes");
  team_.put_plugin_file("lib", "assets", "f", "team-bytes");
  EXPECT_EQ(landed(download("company", "f")).second, "company-bytes");
  EXPECT_EQ(landed(download("lib", "f", nullptr, kOrg)).second, "team-bytes");
  EXPECT_EQ(fake.requests().size(), 0u);
}

// The cloud company store: upload and registration, then the download.
class ServerFilesCloud : public ServerFiles {
 protected:
  // Signs in to the cloud but sets no team session, as one would take precedence over the company
  // id that the downloads pass.
  ServerFilesCloud() {
    sign_in();
    write_file(source_, "texture bytes");
    auto b = server_file_bundle(source_, {{"meta.json", "{}"}});
    EXPECT_TRUE(b);
    // Kept out of the private root, where only the transfers' files are counted.
    bundle_ = dir_.path() / "bundle.tar.gz";
    if (b) fs::rename(*b, bundle_);
  }
  ~ServerFilesCloud() override {
    // The error code overload keeps the destructor from throwing when the file cannot be removed.
    std::error_code ec;
    fs::remove(bundle_, ec);
  }
  CloudPluginFileKey key(std::string file_id = "tex") const { return {kOrg, "lib", "assets", std::move(file_id)}; }

  fs::path source_ = dir_.path() / "stone.png";
  fs::path bundle_;
};

TEST_F(ServerFilesCloud, UploadRegistersAndSharesThenDownloads) {
  // The name is trimmed to "Final" and a note of blanks is recorded as null. The last argument
  // shares the file with the team, which shows up as the access mode "team".
  auto record = cloud_plugin_file_upload(*cloud, key(), "  Final ", "   ", bundle_, true);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ((*record)["v"], 1);
  EXPECT_EQ((*record)["name"], "Final");
  EXPECT_TRUE((*record)["note"].is_null());
  EXPECT_EQ(fake.plugin_file_acl(kOrg, "lib", "assets", "tex"), std::optional<json>(json{{"mode", "team"}}));
  std::string bundle_bytes = read_file(bundle_);
  std::string path = (*record)["path"];
  EXPECT_EQ(fake.object("plugin-files", path), std::optional<std::string>(bundle_bytes));
  EXPECT_TRUE(fs::exists(bundle_));

  // The same bytes again: no transfer, no new version.
  std::size_t uploads = fake.count("POST", "/storage/v1/object/plugin-files/");
  auto again = cloud_plugin_file_upload(*cloud, key(), "Final", "", bundle_, false);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["unchanged"], true);
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/plugin-files/"), uploads);
  EXPECT_EQ(fake.plugin_file_versions(kOrg, "lib", "assets", "tex").size(), 1u);

  auto [whole, bytes] = landed(download("lib", "tex", nullptr, kOrg));
  EXPECT_EQ(bytes, bundle_bytes);
  // Picking a member by name and version works on the cloud path as on the team path, again
  // ignoring case and keeping the requested spelling.
  auto [member, data] = landed(download("lib", "tex", {{"member", "STONE.png"}, {"v", 1}}, kOrg));
  EXPECT_EQ(data, "texture bytes");
  EXPECT_EQ(member.filename(), "STONE.png");
}

TEST_F(ServerFilesCloud, StoredBytesMustMatchTheirHash) {
  auto record = cloud_plugin_file_upload(*cloud, key(), "n", "", bundle_, false);
  ASSERT_TRUE(record) << record.error().message;
  // Replaces the object under its unchanged path, so the record still names the old hash and only
  // the downloaded bytes can reveal the difference.
  fake.put_object("plugin-files", (*record)["path"], "tampered");
  EXPECT_EQ(download("lib", "tex", nullptr, kOrg),
            err("invalidArgument", "the stored file does not match its hash - refusing it"));
  EXPECT_TRUE(root_.transfer_files().empty());

  std::string path = (*record)["path"];
  std::string sha = (*record)["sha256"];
  // Answers from pf_download that must be refused: no storage part, no hash, a hash other than the
  // one in the path, and a path whose hash agrees but which starts with another company's id. The
  // last one shows that the company is checked separately from the hash.
  struct Case {
    json answer;
    std::string want;
  } cases[] = {
      {{{"v", 1}}, err("internal", "cloud: pf_download sent no storage")},
      {{{"storage", {{"path", path}}}}, err("invalidArgument", "file path does not match its hash")},
      {{{"storage", {{"path", path}, {"sha256", std::string(64, 'a')}}}}, err("invalidArgument", "file path does not match its hash")},
      {{{"storage", {{"path", "0b6f3c4e-1111-4222-8333-000000000000/lib/" + sha}, {"sha256", sha}}}},
       err("invalidArgument", "file path is not in this company")},
  };
  for (const Case& c : cases) {
    // The handler captures c by reference and so may be called only during this pass; each pass,
    // and the code after the loop, installs a new one.
    fake.set_rpc("pf_download", [&](const json&, const std::string&) {
      return std::make_tuple(200, c.answer.dump(), std::vector<std::pair<std::string, std::string>>{});
    });
    EXPECT_EQ(download("lib", "tex", nullptr, kOrg), c.want) << c.answer.dump();
  }
  // The recorded digest in capitals with blanks around it still names the path's.
  fake.put_object("plugin-files", path, read_file(bundle_));
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  fake.set_rpc("pf_download", [&](const json&, const std::string&) {
    json a = {{"storage", {{"path", path}, {"sha256", "  " + upper + " "}}}};
    return std::make_tuple(200, a.dump(), std::vector<std::pair<std::string, std::string>>{});
  });
  EXPECT_EQ(landed(download("lib", "tex", nullptr, kOrg)).second, read_file(bundle_));
  EXPECT_TRUE(root_.transfer_files().size() == 1u);
}

TEST_F(ServerFilesCloud, SixMebibyteBundleGoesInOneRequestSentAgainAfterA401) {
  std::string big;
  // The product wraps at 32 bits, which gives digits without a short repeating pattern, so a part
  // sent from a wrong offset would show in the comparison. The text is then cut to exactly 6 MiB.
  for (std::uint32_t i = 0; big.size() < (6u << 20); ++i) big += std::to_string(i * 2246822519u);
  big.resize(6u << 20);
  write_file(dir_.path() / "big.bin", big);
  fake.add_fault(novra::testing::Fault{"POST", "/storage/v1/object/plugin-files/", 1, novra::testing::FaultKind::status,
                                       401, R"({"statusCode":"401","error":"Unauthorized","message":"jwt expired"})", {}});
  auto record = cloud_plugin_file_upload(*cloud, key("big"), "n", "", dir_.path() / "big.bin", false);
  ASSERT_TRUE(record) << record.error().message;
  // One request refused with 401 and one repeat. The zero below shows that a bundle of exactly 6
  // MiB still goes in a single request, whereas the 64 MiB one in the next test is sent in
  // resumable chunks.
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/plugin-files/"), 2u);
  EXPECT_EQ(fake.count("POST", "/storage/v1/upload/resumable"), 0u);
  auto stored = fake.object("plugin-files", (*record)["path"].get<std::string>());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == big);  // the second send starts again from the first byte
}

TEST_F(ServerFilesCloud, LargeBundleResumesAfterCutsAndIsSwept) {
  std::string big(64u << 20, '\0');
  // A fixed seed for a shift-and-xor generator: the same varied bytes on every run, with no need
  // to keep a large test file.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(dir_.path() / "big.bin", big);
  std::vector<std::string> garbage = {std::string(kOrg) + "/lib/" + std::string(64, 'd'),
                                      std::string(kOrg) + "/lib/" + std::string(64, 'e')};
  for (const auto& g : garbage) fake.put_object("plugin-files", g, "old");
  std::string kept = std::string(kOrg) + "/lib/" + std::string(64, 'f');
  fake.put_object("plugin-files", kept, "still wanted");
  fake.set_plugin_file_garbage(garbage);
  // Two connections break in the middle of a chunk, 3 MiB and 1 MiB into it.
  constexpr std::string_view kPatch = "/storage/v1/upload/resumable/";
  fake.add_fault(novra::testing::Fault{"PATCH", std::string(kPatch), 1, novra::testing::FaultKind::cut_upload, 0, "",
                                       {}, 3u << 20});
  fake.add_fault(novra::testing::Fault{"PATCH", std::string(kPatch), 1, novra::testing::FaultKind::cut_upload, 0, "",
                                       {}, 1u << 20});
  auto record = cloud_plugin_file_upload(*cloud, key("big"), "n", "", dir_.path() / "big.bin", false);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_FALSE(record->contains("gcPending"));
  // One HEAD for each broken connection, asking how far the server got before sending goes on.
  EXPECT_EQ(fake.count("HEAD", std::string(kPatch)), 2u);
  // Allows at most a fifth of the size to be sent twice: 67108864 + 13421772 = 80530636 bytes as
  // the upper bound.
  EXPECT_LT(fake.body_bytes("PATCH", kPatch), big.size() + big.size() / 5);
  auto stored = fake.object("plugin-files", (*record)["path"].get<std::string>());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == big);
  // The end check read the object back and found it whole.
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/plugin-files/"), 1u);
  for (const auto& g : garbage) EXPECT_FALSE(fake.object("plugin-files", g)) << g;
  EXPECT_TRUE(fake.object("plugin-files", kept));
  // Both garbage objects go in a single DELETE request.
  EXPECT_EQ(fake.count("DELETE", "/storage/v1/object/plugin-files"), 1u);
}

TEST_F(ServerFilesCloud, UploadEdges) {
  write_file(dir_.path() / "empty", "");
  auto empty = cloud_plugin_file_upload(*cloud, key(), "n", "", dir_.path() / "empty", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), core::api_error_invalid_argument("empty upload body"));
  EXPECT_EQ(fake.count("POST", "/rest/v1/rpc/"), 0u);

  // The object's name is checked part by part, each with its own refusal.
  auto bad_chip = cloud_plugin_file_upload(*cloud, {std::string(kOrg), "a/b", "assets", "tex"}, "n", "", bundle_, false);
  ASSERT_FALSE(bad_chip);
  EXPECT_EQ(bad_chip.error(), core::api_error_invalid_argument("bad chip id"));
  auto signed_in = cloud->session();
  ASSERT_TRUE(signed_in);
  auto odd_user = *signed_in;
  odd_user.user_id = "not-a-uuid";
  ASSERT_TRUE(cloud->store(odd_user));
  auto bad_user = cloud_plugin_file_upload(*cloud, key(), "n", "", bundle_, false);
  // The valid session goes back before the result is examined, because the uploads further down
  // need it.
  ASSERT_TRUE(cloud->store(*signed_in));
  ASSERT_FALSE(bad_user);
  EXPECT_EQ(bad_user.error(), core::api_error_invalid_argument("bad user id"));
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/"), 0u) << "nothing is stored under a bad name";

  // A failed team share is a warning only.
  fake.add_fault(novra::testing::Fault{"POST", "/rest/v1/rpc/pf_set_acl", 1, novra::testing::FaultKind::status, 403,
                                       R"({"code":"42501","message":"not yours"})", {}});
  auto shared = cloud_plugin_file_upload(*cloud, key("f2"), "n", "", bundle_, true);
  ASSERT_TRUE(shared) << shared.error().message;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("cloud.files: upload f2: team acl not applied: ")) << warnings[0];
  EXPECT_FALSE(fake.plugin_file_acl(kOrg, "lib", "assets", "f2"));

  // A pending collection is swept before the record is answered without it.
  fake.put_object("plugin-files", std::string(kOrg) + "/lib/" + std::string(64, 'e'), "old");
  // This handler stays for the rest of the test, so both f3 and f4 are told that a collection is
  // pending.
  fake.set_rpc("pf_register", [](const json&, const std::string&) {
    return std::make_tuple(200, std::string(R"({"id":7,"gcPending":true})"), std::vector<std::pair<std::string, std::string>>{});
  });
  fake.set_rpc("pf_gc", [](const json& args, const std::string&) {
    // The 5 is not a path; it must not keep the valid entry beside it from being deleted.
    json paths = json::array({std::string(kOrg) + "/lib/" + std::string(64, 'e'), 5});
    EXPECT_EQ(args, json({{"p_org", kOrg}}));
    return std::make_tuple(200, json{{"paths", paths}}.dump(), std::vector<std::pair<std::string, std::string>>{});
  });
  write_file(dir_.path() / "other", "other bytes");
  auto swept = cloud_plugin_file_upload(*cloud, key("f3"), "n", "", dir_.path() / "other", false);
  ASSERT_TRUE(swept) << swept.error().message;
  // The gcPending flag is gone from the record and nothing else has been added to it.
  EXPECT_EQ(*swept, json({{"id", 7}}));
  EXPECT_FALSE(fake.object("plugin-files", std::string(kOrg) + "/lib/" + std::string(64, 'e')));

  fake.set_rpc("pf_gc", [](const json&, const std::string&) {
    json paths = json::array({"0b6f3c4e-1111-4222-8333-000000000000/lib/" + std::string(64, 'e')});
    return std::make_tuple(200, json{{"paths", paths}}.dump(), std::vector<std::pair<std::string, std::string>>{});
  });
  write_file(dir_.path() / "third", "third bytes");
  auto skipped = cloud_plugin_file_upload(*cloud, key("f4"), "n", "", dir_.path() / "third", false);
  // A path outside the company stops the sweep but not the upload: the call still succeeds, and
  // the reason appears only as a warning.
  ASSERT_TRUE(skipped);
  EXPECT_EQ(warnings.back(), "cloud.files: sweep skipped: file path is not in this company");
}

}  // namespace
}  // namespace novra::app::caps
