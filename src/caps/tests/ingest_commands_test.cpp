/*
 * Drives ingest jobs from the command layer down to a fake server and checks what is answered,
 * saved on disk, logged and reported as progress. A job runs in the background on a number of
 * lanes, and its items end as uploaded, failed or cancelled. The usual order is start(), then
 * settle() to wait for the job, then job_of() to read the result; reading item states earlier
 * would race with the lanes. Tests of saved jobs write the JSON files first, since a folder is
 * read once per run.
 */
#include "src/caps/ingest_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "novra-assets/hash.hpp"
#include "src/caps/ingest_start.hpp"
#include "src/caps/tests/ingest_fixture.hpp"

namespace novra::app::caps {
namespace {

using testing::IngestFixture;
using nlohmann::json;
namespace fs = std::filesystem;

class Ingest : public IngestFixture {};

json item(const std::string& path, const std::string& base) { return {{"path", path}, {"fileIdBase", base}}; }

TEST_F(Ingest, UploadsEveryItemThenAcknowledgesAndRemoves) {
  sign_in_team();
  std::string chair = file("Chair.PNG", "chair-bytes");
  std::string lamp = file("lamp.glb", "lamp-bytes");
  // Path and fileIdBase are trimmed on the way in, but coll keeps its leading space; the checks
  // below and the server lookup both use " props".
  json job = start({{"items", {item("  " + chair + " ", " chair "), item(lamp, "lamp")}},
                    {"coll", " props"},
                    {"note", "first batch"},
                    {"lanes", 3},
                    {"meta", {{"b", 1}, {"a", 2}}}});
  ASSERT_TRUE(job.is_object());
  const std::string id = job["id"];
  EXPECT_TRUE(id.starts_with("ing-"));
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(job["scope"], lib);
  EXPECT_EQ(job["coll"], " props");
  EXPECT_EQ(job["lanes"], 3);
  // running is live state and cloudOrg belongs to jobs for a cloud company, so the answer for a
  // team job has neither.
  EXPECT_FALSE(job.contains("running"));
  EXPECT_FALSE(job.contains("cloudOrg"));
  EXPECT_EQ(job["items"][0]["id"], "i0");
  EXPECT_EQ(job["items"][0]["path"], chair);
  EXPECT_EQ(job["items"][0]["name"], "Chair.PNG");
  EXPECT_EQ(job["items"][0]["fileIdBase"], "chair");
  settle(id);

  json done = job_of(id);
  for (const json& it : done["items"]) {
    SCOPED_TRACE(it.dump());
    EXPECT_EQ(it["state"], "uploaded");
    EXPECT_EQ(it["attempts"], 1);
    const std::string content = it["contentId"];
    ASSERT_TRUE(content.starts_with("blake3:"));
    EXPECT_EQ(content.size(), 7u + 64u);
    // The id is the base, a hyphen and the first 8 digits of the digest; 7 skips the blake3:
    // prefix. A changed file thus gets a new id under the same base.
    EXPECT_EQ(it["fileId"], it["fileIdBase"].get<std::string>() + "-" + content.substr(7, 8));
    EXPECT_FALSE(it["folded"].get<bool>());
    EXPECT_TRUE(it.contains("row"));
    auto versions = team_.plugin_file_versions(lib, " props", it["fileId"]);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].name, it["name"]);
    EXPECT_EQ(versions[0].note, "first batch");
  }
  EXPECT_EQ(done["items"][1]["sizeBytes"], 10);
  // The digest agrees with the reference tool.
  std::string b3 = ingest::testing::python("import sys,subprocess;print(subprocess.run([\"b3sum\",\"--no-names\",sys.argv[1]],capture_output=True,text=True).stdout.strip())", {lamp});
  // Stops the test and shows the output when b3sum gave no full digest of 64 digits.
  ASSERT_GE(b3.size(), 64u) << b3;
  EXPECT_EQ(done["items"][1]["contentId"], "blake3:" + b3.substr(0, 64));

  auto events = progress_until_final(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["id"], "ingest:" + id);
  EXPECT_EQ(events.back()["state"], "done");
  EXPECT_EQ(events.back()["label"], "Uploaded 2 of 2");

  fs::path saved = stores::plugins_data_dir() / lib / "ingest" / (id + ".json");
  std::string text = novra::testing::read_file(saved);
  // Whether a job is running holds only for this process, so it is left out of the saved file.
  EXPECT_EQ(text.find("running"), std::string::npos);
  EXPECT_NE(text.find("\n  \"scope\": \"" + lib + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"meta\": {\n    \"a\": 2,\n    \"b\": 1\n  }"), std::string::npos) << text;

  // Unknown and repeated item ids are tolerated: nope is passed over and the second i0 changes
  // nothing. i1 was not named, so it stays uploaded.
  json acked = ok("caps_ingest_ack", {{"pluginId", lib}, {"jobId", id}, {"itemIds", {"i0", "nope", "i0"}}});
  EXPECT_EQ(acked["items"][0]["state"], "done");
  EXPECT_EQ(acked["items"][1]["state"], "uploaded");
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", lib}, {"jobId", id}}), "ok:null");
  EXPECT_EQ(run("caps_ingest_list", {{"pluginId", lib}}), "ok:[]");
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(Ingest, StartRefusesBadRequestsBeforeWritingAnything) {
  sign_in_team();
  json many = json::array();
  for (int i = 0; i < 5001; ++i) many.push_back(item("/x/a.png", "a"));
  struct Case {
    json req;
    std::string want;
  } cases[] = {
      {{{"items", json::array()}, {"coll", "c"}}, "ingest: no items"},
      {{{"items", many}, {"coll", "c"}}, "ingest: 5001 items exceeds the 5000 per-job cap"},
      {{{"items", {item("/a.png", "a")}}, {"coll", "a/b"}}, "invalid collection 'a/b'"},
      {{{"items", {item("/a.png", "a")}}, {"coll", ".."}}, "invalid collection '..'"},
      {{{"items", {item("/a.png", "a")}}, {"coll", ""}}, "invalid collection ''"},
      {{{"items", {item("/a.png", "a")}}, {"coll", std::string(201, 'c')}}, "invalid collection '" + std::string(201, 'c') + "'"},
      {{{"items", {item("/a.png", "a"), item("/b.png", "b"), item("  ", "c"), item("", "d")}}, {"coll", "c"}},
       "ingest: item 2 has an empty path"},
      {{{"items", {item("C:\\", "a")}}, {"coll", "c"}}, "ingest: 'C:\\' has no file name"},
      {{{"items", {item("/x/..", "a")}}, {"coll", "c"}}, "ingest: '/x/..' has no file name"},
      {{{"items", {item("/x/a.png", "   ")}}, {"coll", "c"}}, "ingest: 'a.png' has an empty fileIdBase"},
      {{{"items", {item("/x/a.png", "a\\b")}}, {"coll", "c"}}, "invalid fileIdBase 'a\\b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(run("caps_ingest_start", {{"pluginId", lib}, {"req", c.req}}), err("invalidArgument", c.want));
  }
  // Not even the folder may be created: the checks come before any write.
  EXPECT_FALSE(fs::exists(stores::plugins_data_dir() / lib / "ingest"));
  EXPECT_EQ(run("caps_ingest_list", {{"pluginId", lib}}), "ok:[]");

  // Unreadable requests never reach the body.
  for (json bad : {json{{"items", {item("/a.png", "a")}}, {"coll", "c"}, {"lanes", -1}},
                   json{{"items", {item("/a.png", "a")}}, {"coll", "c"}, {"lanes", 1.0}},
                   json{{"items", {item("/a.png", "a")}}, {"coll", "c"}, {"knownContent", {{"k", 1}}}},
                   json{{"items", {{{"path", "/a.png"}}}}, {"coll", "c"}}}) {
    // A negative lane count, a fractional number type, a number where an id text belongs and an
    // item without fileIdBase fail while the request is being read. The text ingest: comes from
    // the body's own checks, so it must not appear.
    std::string answer = run("caps_ingest_start", {{"pluginId", lib}, {"req", bad}});
    EXPECT_TRUE(answer.starts_with("err:")) << bad.dump() << " " << answer;
    EXPECT_EQ(answer.find("ingest:"), std::string::npos) << answer;
  }

  state_->server_session->value.reset();
  EXPECT_EQ(run("caps_ingest_start", {{"pluginId", lib}, {"req", {{"items", {item("/a.png", "a")}}, {"coll", "c"}}}}),
            err("invalidState", "not signed in to a team server", true));
  EXPECT_EQ(run("caps_ingest_list", {{"pluginId", "ghost"}}),
            err("invalidArgument", "plugin 'ghost' is not installed / not compatible"));
}

TEST_F(Ingest, LaneCountsAndTheArrayForm) {
  sign_in_team();
  // The lane count is clamped to 1 through 4 and defaults to 2: 0 becomes 1 and 9 becomes 4. null
  // here means the field is left out of the request, not sent as null.
  struct Case {
    json lanes;
    int want;
  } cases[] = {{nullptr, 2}, {0, 1}, {3, 3}, {4, 4}, {9, 4}};
  for (const Case& c : cases) {
    json req = {{"items", {item("/nowhere/a.png", "a")}}, {"coll", "c"}};
    if (!c.lanes.is_null()) req["lanes"] = c.lanes;
    json job = start(req);
    EXPECT_EQ(job["lanes"], c.want) << c.lanes;
    settle(job["id"]);
  }
  // The request may also be an array in field order: items, coll, note. Items are arrays too, path
  // then base, and fields past the end take their defaults.
  json by_position = start(json::array({json::array({json::array({"/nowhere/b.png", "b"})}), "c", "a note"}));
  EXPECT_EQ(by_position["note"], "a note");
  EXPECT_EQ(by_position["lanes"], 2);
  EXPECT_EQ(by_position["meta"], nullptr);
  settle(by_position["id"]);
}

TEST_F(Ingest, ItemChecksFailWithTheirTexts) {
  sign_in_team();
  // A folder with an accepted extension, so only the check for a regular file can refuse it.
  fs::create_directories(dir_.path() / "in" / "folder.png");
  // The extension is what follows the last dot, so model.tar.gz counts as .gz. README has none,
  // and neither does .png, whose only dot leads the name; both give an empty extension in the
  // message.
  struct Case {
    std::string path;
    std::string base;
    std::string want;
  } cases[] = {
      {(dir_.path() / "in" / "folder.png").string(), "f", "not a file"},
      {file("notes.txt", "text"), "n", ".txt is not an accepted asset type"},
      {file("README", "text"), "r", ". is not an accepted asset type"},
      {file("model.tar.gz", "gz"), "m", ".gz is not an accepted asset type"},
      {file(".png", "dot"), "d", ". is not an accepted asset type"},
      {file("empty.png", ""), "e", "empty file"},
      {file("long.png", "long"), std::string(195, 'x'), ""},  // the id check's text, filled in below
  };
  // The long base passes the start check with 195 characters; only the finished id, 195 + 1 + 8 =
  // 204, is refused, and building it needs the digest first.
  json items = json::array();
  for (const Case& c : cases) items.push_back(item(c.path, c.base));
  // Kept out of cases because only the start of its message is fixed; the rest depends on the
  // system's error. It becomes item 7.
  items.push_back(item((dir_.path() / "in" / "missing.png").string(), "g"));
  json job = start({{"items", items}, {"coll", "c"}});
  const std::string id = job["id"];
  settle(id);
  json done = job_of(id);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    const json& it = done["items"][i];
    EXPECT_EQ(it["state"], "failed");
    // These checks come before the first upload attempt, so nothing is counted.
    EXPECT_EQ(it["attempts"], 0);
    if (!cases[i].want.empty()) {
      EXPECT_EQ(it["error"], cases[i].want);
    }
  }
  const std::string long_error = done["items"][6]["error"];
  EXPECT_TRUE(long_error.starts_with("invalid fileId '" + std::string(195, 'x') + "-")) << long_error;
  const std::string missing = done["items"][7]["error"];
  EXPECT_TRUE(missing.starts_with("cannot read: ")) << missing;
  EXPECT_TRUE(team_.requests().empty());

  auto log = ingest_log();
  std::size_t failed_lines = 0;
  for (const std::string& line : log)
    if (line.starts_with(id + "/i") && line.find(": FAILED \u2014 ") != std::string::npos) ++failed_lines;
  EXPECT_EQ(failed_lines, 8u);
  auto events = progress_until_final(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "failed");
  EXPECT_EQ(events.back()["label"], "Uploaded 0 of 8");
}

TEST_F(Ingest, UploadAttemptsFollowTheErrorKind) {
  sign_in_team();
  // A server error of 500 is retried, up to five attempts in all; 401, 404 and 507 fail at the
  // first attempt. times is how many requests the fault answers, so 500 once means one failure and
  // then success at attempt 2.
  struct Case {
    int status;
    int times;
    std::string state;
    int attempts;
    std::string error;
  } cases[] = {
      {500, 5, "failed", 5, "upload: server HTTP 500: boom"},
      {500, 1, "uploaded", 2, ""},
      {401, 1, "failed", 1, "upload: not signed in or session expired"},
      {404, 1, "failed", 1, "upload: no such file \u2014 boom"},
      {507, 1, "failed", 1, "storage quota exceeded \u2014 boom"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case uses up the faults it adds, such as five faults over five attempts, so none is
    // left for the next case.
    team_.add_fault("POST", "/v1/plugin-files/", {c.status, "boom", "text/plain"}, c.times);
    std::string base = "f" + std::to_string(n++);
    json job = start({{"items", {item(file(base + ".png", base), base)}}, {"coll", "c"}, {"lanes", 1}});
    const std::string id = job["id"];
    settle(id);
    json it = job_of(id)["items"][0];
    EXPECT_EQ(it["state"], c.state);
    EXPECT_EQ(it["attempts"], c.attempts);
    if (c.error.empty()) {
      EXPECT_FALSE(it.contains("error"));
    } else {
      EXPECT_EQ(it["error"], c.error);
    }
    std::vector<std::string> attempts;
    for (const std::string& line : ingest_log())
      if (line.starts_with(id + "/i0 '" + base + ".png' attempt ")) attempts.push_back(line);
    // Only failed attempts are logged this way: an upload that succeeds at attempt 2 leaves one
    // line, a job that fails after 5 leaves five.
    EXPECT_EQ(attempts.size(), static_cast<std::size_t>(c.state == "failed" ? c.attempts : c.attempts - 1));
    if (c.state == "failed" && !attempts.empty()) {
      EXPECT_TRUE(attempts.back().ends_with(" (giving up)")) << attempts.back();
    }
  }
  EXPECT_TRUE(root_.transfer_files().empty());  // every bundle deleted
}

TEST_F(Ingest, CompanyFileServerJobsNeedTheExactStorageSessionUrl) {
  // Jobs bound to a company file server, as saved by an earlier run.
  fs::path folder = stores::plugins_data_dir() / lib / "ingest";
  // Writes a job file straight to the plugin's ingest folder, before the first command makes the
  // registry read it.
  auto saved = [&](const std::string& id, const std::string& server, const std::string& name) {
    json j = {{"id", id}, {"scope", lib}, {"coll", "c"}, {"createdAt", 1}, {"updatedAt", 1}, {"lanes", 1},
              {"storageServer", server},
              {"items", {{{"id", "i0"}, {"path", file(name, name)}, {"name", name}, {"fileIdBase", "f"},
                          {"state", "queued"}}}}};
    novra::testing::write_file(folder / (id + ".json"), j.dump());
  };
  saved(("ing-exact-" + lib), team_.base_url(), "a.png");
  // Differs from the session's URL by the final slash alone. The two are compared as plain text,
  // so the session is not used for this job.
  saved(("ing-slash-" + lib), team_.base_url() + "/", "b.png");
  state_->storage_session->value = ServerSession{team_.base_url(), team_.token()};
  json listed = ok("caps_ingest_resume", {{"pluginId", lib}});
  EXPECT_EQ(listed.size(), 2u);
  settle(("ing-exact-" + lib));
  settle(("ing-slash-" + lib));
  json exact = job_of(("ing-exact-" + lib))["items"][0];
  EXPECT_EQ(exact["state"], "uploaded");
  EXPECT_EQ(team_.plugin_file_versions(lib, "c", exact["fileId"]).size(), 1u);
  json slash = job_of(("ing-slash-" + lib))["items"][0];
  EXPECT_EQ(slash["state"], "failed");
  EXPECT_EQ(slash["error"], "not signed in to a team server");
  // A missing session counts as something that may still come back, so it is retried to the limit,
  // unlike a 401 answer from the server.
  EXPECT_EQ(slash["attempts"], 5);
  EXPECT_GT(slept_.load(), 0u);  // four pauses went through the sleep
}

TEST_F(Ingest, KnownContentAndProbesSettleTheItem) {
  sign_in_team();
  std::string a = file("a.png", "same-bytes");
  std::string b = file("b.png", "same-bytes");
  // asset_hash_file returns the bare digest; the keys of knownContent need the blake3: prefix in
  // front.
  const std::string digest = assets::asset_hash_file(a).value();
  hooks_->set_probe([](const fs::path& p) -> std::optional<std::string> {
    if (p.filename() == "a.png") return R"({"kind":"image","width":4,"fps":null,"audio":null,"probedBy":"test"})";
    return std::string("{\"kind\":\"image\"}");  // no probedBy: not a probe
  });
  json job = start({{"items", {item(a, "chair"), item(b, "chair"), item(file("c.png", "other"), "c")}},
                    {"coll", "c"},
                    {"knownContent", {{"blake3:" + digest, "known-id"}, {"blake3:unused", ""}}}});
  settle(job["id"]);
  json items = job_of(job["id"])["items"];
  EXPECT_EQ(items[0]["fileId"], "known-id");
  EXPECT_TRUE(items[0]["folded"].get<bool>());
  EXPECT_EQ(items[0]["state"], "uploaded");
  // Both files have the same bytes, so both fold onto the known id, whatever their names.
  EXPECT_EQ(items[1]["fileId"], "known-id");
  EXPECT_FALSE(items[2]["folded"].get<bool>());
  // fps was null and is dropped, while audio keeps its null: the two are not treated alike.
  EXPECT_EQ(items[0]["probe"], json::parse(R"({"kind":"image","width":4,"audio":null,"probedBy":"test"})"));
  EXPECT_FALSE(items[1].contains("probe"));
}

TEST_F(Ingest, CommandsSeeOnlyTheChipsOwnJobs) {
  sign_in_team();
  json job = start({{"items", {item("/nowhere/a.png", "a")}}, {"coll", "c"}});
  const std::string id = job["id"];
  settle(id);
  // Another plugin gets the same answer for this job as for an id that does not exist.
  const std::string missing = err("notFound", "ingest job " + id + " not found");
  EXPECT_EQ(run("caps_ingest_cancel", {{"pluginId", other}, {"jobId", id}}), missing);
  EXPECT_EQ(run("caps_ingest_ack", {{"pluginId", other}, {"jobId", id}, {"itemIds", json::array()}}), missing);
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", other}, {"jobId", id}}), missing);
  EXPECT_EQ(run("caps_ingest_retry", {{"pluginId", other}, {"jobId", id}}), missing);
  EXPECT_EQ(run("caps_ingest_list", {{"pluginId", other}}), "ok:[]");
  EXPECT_EQ(run("caps_ingest_cancel", {{"pluginId", lib}, {"jobId", "ing-none"}}),
            err("notFound", "ingest job ing-none not found"));

  // A claimed job cannot be removed.
  registry_->control(id)->running.store(true);
  // The flag is set by hand in place of a running lane; it has to be cleared again or the remove
  // at the end would be refused too.
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", lib}, {"jobId", id}}),
            err("busy", "ingest job is still running \u2014 cancel it first"));
  registry_->control(id)->running.store(false);

  // Cancelling a finished job changes no item and still reports.
  progress_until_final(id);
  json cancelled = ok("caps_ingest_cancel", {{"pluginId", lib}, {"jobId", id}});
  EXPECT_TRUE(cancelled["cancelled"].get<bool>());
  EXPECT_EQ(cancelled["items"][0]["state"], "failed");
  // progress_until_final above took the events of the run, so the one left comes from the cancel.
  EXPECT_EQ(progress_events(id).size(), 1u);
  fs::remove(stores::plugins_data_dir() / lib / "ingest" / (id + ".json"));
  // The saved file is already gone; removing the job has to succeed all the same.
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", lib}, {"jobId", id}}), "ok:null");
}

TEST_F(Ingest, RetryPutsFailedItemsBackAndResumeSkipsFinishedJobs) {
  sign_in_team();
  std::string path = (dir_.path() / "in" / "later.png").string();
  json job = start({{"items", {item(path, "later")}}, {"coll", "c"}});
  const std::string id = job["id"];
  settle(id);
  EXPECT_EQ(job_of(id)["items"][0]["state"], "failed");
  // Nothing unfinished: resume starts nothing and lists the job.
  json listed = ok("caps_ingest_resume", {{"pluginId", lib}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["items"][0]["state"], "failed");

  file("later.png", "now it exists");
  json retried = ok("caps_ingest_retry", {{"pluginId", lib}, {"jobId", id}});
  EXPECT_FALSE(retried["cancelled"].get<bool>());
  settle(id);
  json it = job_of(id)["items"][0];
  EXPECT_EQ(it["state"], "uploaded");
  // The first run failed before any attempt, so this is attempt 1, and the old error is cleared.
  EXPECT_EQ(it["attempts"], 1);
  EXPECT_FALSE(it.contains("error"));
  // A retry with nothing to put back only stamps the job.
  json again = ok("caps_ingest_retry", {{"pluginId", lib}, {"jobId", id}});
  EXPECT_EQ(again["items"][0]["state"], "uploaded");
}

TEST_F(Ingest, SavedJobsLoadOnceWithInterruptedItemsQueued) {
  sign_in_team();
  fs::path folder = stores::plugins_data_dir() / lib / "ingest";
  // Builds a saved job whose single item already has an error and two attempts. The unknown field
  // extra must not stop it from loading.
  auto saved = [&](const std::string& id, std::int64_t created, const std::string& state, bool cancelled) {
    json j = {{"id", id}, {"scope", lib}, {"coll", "c"}, {"createdAt", created}, {"updatedAt", created},
              {"cancelled", cancelled}, {"extra", 1},
              {"items", {{{"id", "i0"}, {"path", (dir_.path() / "in" / "x.png").string()}, {"name", "x.png"},
                          {"fileIdBase", "x"}, {"state", state}, {"error", "old"}, {"attempts", 2}}}}};
    return j;
  };
  novra::testing::write_file(folder / "a.json", saved(("ing-one-" + lib), 20, "uploading", false).dump());
  novra::testing::write_file(folder / "b.json", saved(("ing-one-" + lib), 10, "failed", false).dump());
  novra::testing::write_file(folder / "c.json", saved(("ing-two-" + lib), 30, "queued", true).dump());
  novra::testing::write_file(folder / "d.json", "{\"id\":\"ing-bad\"}");
  // With the earliest creation time it would head the list if it were read; only the lowercase
  // .json extension counts.
  novra::testing::write_file(folder / "e.JSON", saved(("ing-upper-" + lib), 5, "queued", false).dump());

  json listed = ok("caps_ingest_list", {{"pluginId", lib}});
  // Five files give two jobs, ordered by creation time: one duplicate, one incomplete file and one
  // with the wrong extension fall away.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], ("ing-one-" + lib));
  EXPECT_EQ(listed[0]["items"][0]["state"], "failed");  // the older file wins
  EXPECT_EQ(listed[1]["id"], ("ing-two-" + lib));
  EXPECT_TRUE(fs::exists(folder / "d.json.corrupt"));
  EXPECT_TRUE(fs::exists(folder / "e.JSON"));
  // The folder is read once per run.
  novra::testing::write_file(folder / "f.json", saved(("ing-three-" + lib), 40, "hashing", false).dump());
  EXPECT_EQ(ok("caps_ingest_list", {{"pluginId", lib}}).size(), 2u);
}

TEST_F(Ingest, InterruptedItemsReadBackQueued) {
  fs::path folder = stores::plugins_data_dir() / lib / "ingest";
  json j = {{"id", ("ing-mid-" + lib)}, {"scope", lib}, {"coll", "c"}, {"createdAt", 1}, {"updatedAt", 1},
            {"items", {{{"id", "i0"}, {"path", "/p/x.png"}, {"name", "x.png"}, {"fileIdBase", "x"},
                        {"state", "uploading"}, {"error", "old"}, {"attempts", 2}}}}};
  novra::testing::write_file(folder / "ing-mid.json", j.dump());
  // Goes to the registry directly, so the job is loaded but no lane starts on it.
  registry_->hydrate(lib);
  auto copy = registry_->copy(("ing-mid-" + lib));
  ASSERT_TRUE(copy);
  // An upload cut off half-way starts over as queued without its old error, but the attempts
  // already made still count.
  EXPECT_EQ(copy->items[0].state, IngestItemState::queued);
  EXPECT_FALSE(copy->items[0].error);
  EXPECT_EQ(copy->items[0].attempts, 2u);
  EXPECT_FALSE(copy->running);
  // The file has no lanes or note, so the defaults apply.
  EXPECT_EQ(copy->lanes, 2u);
  EXPECT_EQ(copy->note, "");
}

}  // namespace
}  // namespace novra::app::caps

namespace novra::app::caps {
namespace {

// The probe runs between the hash and the cancel check, so a probe that
// waits lets the test cancel while an item is in hand.
TEST_F(Ingest, CancelWhileAnItemIsHashedEndsEveryItemCancelled) {
  sign_in_team();
  std::mutex m;
  std::condition_variable cv;
  // Both flags are guarded by m. in_probe tells the test that an item is in hand; release lets the
  // probe return.
  bool in_probe = false, release = false;
  hooks_->set_probe([&](const fs::path&) -> std::optional<std::string> {
    std::unique_lock lock(m);
    in_probe = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::nullopt;
  });
  // With one lane, the first item is held in the probe while the other two are still queued.
  json job = start({{"items", {item(file("a.png", "a"), "a"), item(file("b.png", "b"), "b"), item(file("c.png", "c"), "c")}},
                    {"coll", "c"},
                    {"lanes", 1}});
  const std::string id = job["id"];
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return in_probe; });
  }
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", lib}, {"jobId", id}}),
            err("busy", "ingest job is still running \u2014 cancel it first"));
  json cancelled = ok("caps_ingest_cancel", {{"pluginId", lib}, {"jobId", id}});
  EXPECT_TRUE(cancelled["cancelled"].get<bool>());
  EXPECT_EQ(cancelled["items"][0]["state"], "hashing");  // the lane's, left to it
  EXPECT_EQ(cancelled["items"][1]["state"], "cancelled");
  EXPECT_EQ(cancelled["items"][2]["state"], "cancelled");
  {
    // Set under the lock so the probe cannot miss it between testing the flag and going to sleep.
    // The job cannot settle until the probe returns, so this has to come before settle().
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  settle(id);
  json done = job_of(id);
  for (const json& it : done["items"]) EXPECT_EQ(it["state"], "cancelled") << it.dump();
  EXPECT_EQ(team_.count("POST", "/v1/plugin-files/"), 0u);
  auto events = progress_until_final(id);
  EXPECT_EQ(events.back()["label"], "Uploaded 0 of 3");
  // A resume skips the cancelled job; a retry brings it back.
  json resumed = ok("caps_ingest_resume", {{"pluginId", lib}});
  EXPECT_EQ(resumed[0]["items"][0]["state"], "cancelled");
  // The probe refers to local variables of this test, so it is taken out before the job runs
  // again.
  hooks_->set_probe(nullptr);
  json retried = ok("caps_ingest_retry", {{"pluginId", lib}, {"jobId", id}});
  EXPECT_FALSE(retried["cancelled"].get<bool>());
  settle(id);
  const json finished = job_of(id);  // kept: the loop must not walk a destroyed temporary
  for (const json& it : finished["items"]) EXPECT_EQ(it["state"], "uploaded") << it.dump();
  EXPECT_EQ(run("caps_ingest_remove", {{"pluginId", lib}, {"jobId", id}}), "ok:null");
}

}  // namespace
}  // namespace novra::app::caps

namespace novra::app::caps {
namespace {

TEST_F(Ingest, CloudCompanyJobsUploadToTheCompanyStore) {
  sign_in();
  const std::string org = "0b6f3c4e-1111-4222-8333-444455556666";
  json job = start({{"items", {item(file("a.png", "cloud-bytes"), "a")}}, {"coll", "c"}}, "  " + org + " ");
  EXPECT_EQ(job["cloudOrg"], org);
  EXPECT_FALSE(job.contains("storageServer"));
  settle(job["id"]);
  json it = job_of(job["id"])["items"][0];
  EXPECT_EQ(it["state"], "uploaded") << it.dump();
  // The file lands in the store of this organisation, and the team server sees no request.
  EXPECT_EQ(fake.plugin_file_versions(org, lib, "c", it["fileId"].get<std::string>()).size(), 1u);
  EXPECT_TRUE(team_.requests().empty());
  // Signed in to a team server, the organisation is not used.
  sign_in_team();
  json team_job = start({{"items", {item(file("b.png", "team-bytes"), "b")}}, {"coll", "c"}}, org);
  EXPECT_FALSE(team_job.contains("cloudOrg"));
  // Waits so that no lane is still working when the fixture is torn down.
  settle(team_job["id"]);
}

}  // namespace
}  // namespace novra::app::caps
