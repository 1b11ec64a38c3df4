/*
 * Checks packing a vault asset and its extra files into one bundle and uploading that to a team
 * server. The name rules for extras are tested alone; the AssetUpload fixture then puts one real
 * file in a vault and indexes it, and upload() sends the command for it. The tests look at the
 * answer, at what the fake server received and at the transfer folder, where no bundle may be left
 * behind.
 */
#include "src/caps/ingest_asset_upload.hpp"

#include <gtest/gtest.h>

#include "novra-stores/catalog_index.hpp"
#include "src/caps/tests/ingest_fixture.hpp"
#include "novra-vault/vault_service.hpp"
#include "src/app/task_runtime.hpp"

namespace novra::app::caps {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(AssetUploadNames, ExtraMemberNamesAreNormalised) {
  // Names are trimmed, backslashes become slashes, and empty or . parts are dropped, so a//./b/
  // gives a/b. A .. part, a drive prefix or a control character refuses the name, including
  // U+0085, which is two bytes in UTF-8; other non-ASCII text such as é is kept.
  struct Case {
    std::string name;
    std::string want;  // the name, or the error text
  } cases[] = {
      {"  notes/readme.txt ", "notes/readme.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"a//./b/", "a/b"},
      {"/abs.txt", "invalid extra member name (absolute)"},
      {"\\abs.txt", "invalid extra member name (absolute)"},
      {"./.", "invalid extra member name"},
      {"", "invalid extra member name"},
      {"a/../b", "invalid extra member name"},
      {"c:/x", "invalid extra member name"},
      {"bad\x01name", "invalid extra member name"},
      {"bad\xc2\x85name", "invalid extra member name"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
  };
  for (const Case& c : cases) {
    auto got = normalize_extra_member_name(c.name);
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().code, core::ApiErrorCode::invalidArgument);
    }
  }
}

class AssetUpload : public testing::IngestFixture {
 protected:
  AssetUpload() {
    // The service below is given this same store object, so what the fixture writes into it is
    // what the command finds.
    state_->shared->vault =
        std::make_shared<::novra::vault::VaultScopes>(::novra::vault::open_scope_store(stores::artistvault_dir()));
    managed_.manage(std::make_shared<::novra::vault::VaultService>(
        ::novra::vault::VaultDeps{.scopes = state_->shared->vault, .runtime = app_tasks_.get()->runtime()}));
    root_dir_ = dir_.path() / "vault";
    novra::testing::write_file(root_dir_ / "Wood" / "oak.png", "oak-bytes");
    auto s = state_->shared->vault->store(lib);
    // The root and its index entry are written under the store's lock, held to the end of the
    // constructor. relPath has to match the file written above, since the id pv1:oak is resolved
    // through root r1 to that file.
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", root_dir_.string(), "library", 1, std::nullopt}};
    stores::IndexEntry e;
    e.id = "pv1:oak";
    e.relPath = "Wood/oak.png";
    EXPECT_TRUE(stores::write_index_entries(s->value, "r1", {e}));
  }
  std::string upload(json opts, const std::string& file_id = "oak", const std::string& asset = "pv1:oak") {
    return run("caps_files_upload_asset_to_server",
               {{"pluginId", lib}, {"assetId", asset}, {"coll", "mats"}, {"fileId", file_id}, {"opts", opts}});
  }
  fs::path root_dir_;
};

TEST_F(AssetUpload, PacksTheAssetWithItsExtrasAndSharesIt) {
  sign_in_team();
  std::string answer = upload({{"name", "Oak"}, {"note", "n"}, {"acl", " team "},
                               {"extra", {{{"name", "meta\\info.json"}, {"dataB64", "eyJhIjoxfQ=="}}}}});
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  auto versions = team_.plugin_file_versions(lib, "mats", "oak");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].name, "Oak");
  EXPECT_EQ(versions[0].note, "n");
  EXPECT_EQ(team_.plugin_file_acl(lib, "mats", "oak"), std::optional<std::string>("team"));
  // Python reads the bundle: the asset under its own name, then the extra.
  fs::path bundle = dir_.path() / "got.tar.gz";
  novra::testing::write_file(bundle, versions[0].bytes);
  EXPECT_EQ(ingest::testing::python("import sys,tarfile;t=tarfile.open(sys.argv[1]);print([(m.name,t.extractfile(m).read().decode()) for m in t])",
                            {bundle.string()}),
            "[('oak.png', 'oak-bytes'), ('meta/info.json', '{\"a\":1}')]\n");
  EXPECT_TRUE(root_.transfer_files().empty());

  ASSERT_TRUE(upload({{"name", "Oak"}, {"acl", "private"}}, "oak2").starts_with("ok:"));
  // private is the absence of an acl, not a stored value.
  EXPECT_FALSE(team_.plugin_file_acl(lib, "mats", "oak2"));
}

TEST_F(AssetUpload, RefusesBadInputBeforeUploading) {
  sign_in_team();
  struct Case {
    json opts;
    std::string file_id;
    std::string asset;
    std::string want;
  } cases[] = {
      {{{"name", "x"}, {"acl", "Team"}}, "oak", "pv1:oak", "unsupported acl 'Team' (team | private)"},
      {{{"name", "x"}}, "a/b", "pv1:oak", "invalid fileId 'a/b'"},
      {{{"name", "x"}, {"extra", {{{"name", "../x"}, {"dataB64", "AA=="}}}}}, "oak", "pv1:oak", "invalid extra member name"},
      {{{"name", "x"}, {"extra", {{{"name", "/x"}, {"dataB64", "AA=="}}}}}, "oak", "pv1:oak",
       "invalid extra member name (absolute)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(upload(c.opts, c.file_id, c.asset), err("invalidArgument", c.want));
  }
  // AA lacks its padding. The message quotes the name as it was sent, leading space included, not
  // the normalised one.
  std::string bad64 = upload({{"name", "x"}, {"extra", {{{"name", " e.txt"}, {"dataB64", "AA"}}}}});
  EXPECT_TRUE(bad64.find("extra ' e.txt': bad base64: ") != std::string::npos) << bad64;
  std::string unknown = upload({{"name", "x"}}, "oak", "pv1:nothing");
  EXPECT_TRUE(unknown.starts_with("err:")) << unknown;
  std::string no_name = upload({{"note", "x"}});
  EXPECT_TRUE(no_name.starts_with("err:")) << no_name;
  // Counted after the refusals above, so it covers every one of them.
  EXPECT_EQ(team_.count("POST", "/v1/plugin-files/"), 0u);
  state_->server_session->value.reset();
  EXPECT_EQ(upload({{"name", "x"}}), err("invalidState", "not signed in to a team server", true));
}

TEST_F(AssetUpload, AFailedAclOnlyWarns) {
  sign_in_team();
  // Only PUT fails. The bytes go up in a POST and the acl follows in a separate PUT, so by then
  // the file is stored and the answer stays ok, with a warning in the log.
  team_.add_fault("PUT", "/v1/plugin-files/", {500, "nope", "text/plain"});
  std::string answer = upload({{"name", "Oak"}, {"acl", "team"}});
  EXPECT_TRUE(answer.starts_with("ok:")) << answer;
  bool warned = false;
  for (const log::LogRecord& r : log::log_ring().newest(log::kLogRingCapacity))
    if (r.message.starts_with("upload oak: team acl not applied: ")) warned = true;
  EXPECT_TRUE(warned);
  // A failed POST, in contrast, fails the command, and the temporary bundle still has to be
  // deleted.
  team_.add_fault("POST", "/v1/plugin-files/", {413, "big", "text/plain"});
  EXPECT_EQ(upload({{"name", "Oak"}}), err("invalidArgument", "upload: file too large for the server (cap 512 MB)"));
  EXPECT_TRUE(root_.transfer_files().empty());
}

}  // namespace
}  // namespace novra::app::caps
