/*
 * Pins the on-disk JSON form of an ingest job: the exact text a save writes, what a load gives
 * back, and which files a load refuses. The save tests start from small_job, write into a scratch
 * folder with ingest_job_save and, for the round trip, read back with ingest_job_from_json. A
 * refused ".json" file must also be moved to a ".corrupt" name, so loads are tested for their
 * effect on the folder as well as for their result. Failed saves are told apart by the prefix of
 * the error message.
 */
#include "novra-ingest/records.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::ingest {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;

// createdAt and updatedAt differ so that swapping them would show in the saved text. running is
// true on purpose: the expected file has no such member, and a load gives false.
IngestJob small_job() {
  IngestJob job;
  job.id = "ing-1";
  job.scope = "lib";
  job.coll = "props";
  IngestItem item;
  item.id = "i0";
  item.path = "/a/x.png";
  item.name = "x.png";
  item.fileIdBase = "x";
  item.updatedAt = 7;
  job.items.push_back(item);
  job.createdAt = 7;
  job.updatedAt = 8;
  job.running = true;
  return job;
}

// Compares the whole text, so member order, two-space indent and the missing final newline are all
// part of the format. Unset optional members such as row, probe and cloudOrg are left out, while
// note, meta and knownContent are written even at their defaults. The "ingest" folder does not
// exist beforehand, so the save has to create it, and the file name comes from the job id.
TEST(IngestRecords, JobFileLayout) {
  ScratchDir dir;
  ASSERT_TRUE(ingest_job_save(dir.path() / "ingest", small_job()));
  EXPECT_EQ(read_file(dir.path() / "ingest" / "ing-1.json"),
            "{\n"
            "  \"id\": \"ing-1\",\n"
            "  \"scope\": \"lib\",\n"
            "  \"coll\": \"props\",\n"
            "  \"note\": \"\",\n"
            "  \"knownContent\": {},\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"i0\",\n"
            "      \"path\": \"/a/x.png\",\n"
            "      \"name\": \"x.png\",\n"
            "      \"fileIdBase\": \"x\",\n"
            "      \"state\": \"queued\",\n"
            "      \"sizeBytes\": 0,\n"
            "      \"folded\": false,\n"
            "      \"attempts\": 0,\n"
            "      \"updatedAt\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"lanes\": 2,\n"
            "  \"meta\": null,\n"
            "  \"createdAt\": 7,\n"
            "  \"updatedAt\": 8,\n"
            "  \"cancelled\": false\n"
            "}");
}

// Saves, loads and saves again, then compares the two texts; a member lost or changed on the way
// would make them differ.
TEST(IngestRecords, RoundTripKeepsEveryMember) {
  ScratchDir dir;
  IngestJob job = small_job();
  job.note = "n";
  job.knownContent = {{"blake3:aa", "f1"}};
  job.meta = nlohmann::json{{"z", 1}, {"a", {1, 2}}};
  job.cloudOrg = "org";
  IngestItem& item = job.items[0];
  item.state = IngestItemState::uploaded;
  item.sizeBytes = 5;
  item.contentId = "blake3:aa";
  item.fileId = "x-aa";
  item.folded = true;
  item.attempts = 3;
  // A row that holds JSON null is not the same as no row: this one is written as "row": null, an
  // unset one is omitted.
  item.row = nlohmann::json(nullptr);
  assets::probe::MediaProbe probe;
  probe.kind = "video";
  probe.durationSec = 1.5;
  probe.audio = assets::probe::NoAudio{};
  probe.probedBy = "ffprobe";
  item.probe = probe;
  ASSERT_TRUE(ingest_job_save(dir.path(), job));
  // Taken now because the second save below overwrites the same file.
  std::string text = read_file(dir.path() / "ing-1.json");
  EXPECT_NE(text.find("\"row\": null"), std::string::npos);
  EXPECT_NE(text.find("\"audio\": null"), std::string::npos);
  auto back = ingest_job_from_json(dir.path() / "ing-1.json");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->items[0].row);  // null reads as none
  // Put back by hand, or the second save would omit the "row" line and the texts would differ.
  back->items[0].row = nlohmann::json(nullptr);
  EXPECT_FALSE(back->running);
  ASSERT_TRUE(ingest_job_save(dir.path(), *back));
  EXPECT_EQ(read_file(dir.path() / "ing-1.json"), text);
}

TEST(IngestRecords, CorruptFilesAreSetAside) {
  const std::string good_item = R"({"id":"i0","path":"p","name":"n","fileIdBase":"b","state":"queued"})";
  // extra lands after the closing bracket of items, so it has to start with its own comma.
  auto job_with = [](const std::string& items, const std::string& extra = "") {
    return R"({"id":"ing-1","scope":"s","coll":"c","createdAt":1,"updatedAt":2,"items":[)" + items + "]" + extra + "}";
  };
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"no updatedAt", R"({"id":"ing-1","scope":"s","coll":"c","createdAt":1,"items":[]})"},
      {"no fileIdBase", job_with(R"({"id":"i0","path":"p","name":"n","state":"queued"})")},
      {"unknown state", job_with(R"({"id":"i0","path":"p","name":"n","fileIdBase":"b","state":"lost"})")},
      {"negative size", job_with(R"({"id":"i0","path":"p","name":"n","fileIdBase":"b","state":"queued","sizeBytes":-1})")},
      {"float attempts", job_with(R"({"id":"i0","path":"p","name":"n","fileIdBase":"b","state":"queued","attempts":1.0})")},
      {"twice", job_with(good_item, R"(,"coll":"d")")},
      {"null items", R"({"id":"ing-1","scope":"s","coll":"c","createdAt":1,"updatedAt":2,"items":null})"},
      {"empty", ""},
      {"bom", "\xEF\xBB\xBF" + job_with(good_item)},
      {"trailing", job_with(good_item) + " x"},
      {"probe without probedBy", job_with(R"({"id":"i0","path":"p","name":"n","fileIdBase":"b","state":"queued","probe":{"kind":"image"}})")},
      {"array record", R"(["ing-1","s","c","",{},[],2,null,1,2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a ".corrupt" file left by an earlier one cannot satisfy
    // the check.
    ScratchDir dir;
    write_file(dir.path() / "j.json", c.text);
    EXPECT_FALSE(ingest_job_from_json(dir.path() / "j.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "j.json.corrupt"));
  }
  // A second corrupt file of the same name gets the process id appended.
  ScratchDir dir;
  write_file(dir.path() / "j.json", "{");
  write_file(dir.path() / "j.json.corrupt", "older");
  EXPECT_FALSE(ingest_job_from_json(dir.path() / "j.json"));
  EXPECT_TRUE(fs::exists(dir.path() / ("j.json.corrupt." + std::to_string(::getpid()))));

  // Defaults, unknown members, a repeated knownContent key, names that are not "*.json".
  write_file(dir.path() / "k.json",
             job_with(good_item, R"(,"pluginId":"x","knownContent":{"a":"1","a":"2"},"lanes":9)"));
  auto job = ingest_job_from_json(dir.path() / "k.json");
  ASSERT_TRUE(job);
  // Inside knownContent the last of two equal keys wins, whereas a repeated member of the job
  // itself is refused (the "twice" case).
  EXPECT_EQ(job->knownContent.at("a"), "2");
  // The load keeps 9 as it stands and does not limit it.
  EXPECT_EQ(job->lanes, 9u);
  EXPECT_EQ(job->note, "");
  EXPECT_TRUE(job->meta.is_null());
  // Both texts are broken JSON, yet the files stay in place: a name that does not end in
  // lower-case ".json" is turned down without being set aside.
  write_file(dir.path() / "u.JSON", "{");
  write_file(dir.path() / "v.json.tmp-1", "{");
  EXPECT_FALSE(ingest_job_from_json(dir.path() / "u.JSON"));
  EXPECT_FALSE(ingest_job_from_json(dir.path() / "v.json.tmp-1"));
  EXPECT_TRUE(fs::exists(dir.path() / "u.JSON"));
  EXPECT_TRUE(fs::exists(dir.path() / "v.json.tmp-1"));
}

TEST(IngestRecords, SaveFailuresNameTheirStep) {
  ScratchDir dir;
  // A regular file where a parent folder is needed makes creating the folder fail.
  write_file(dir.path() / "file", "x");
  auto blocked = ingest_job_save(dir.path() / "file" / "ingest", small_job());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, core::ApiErrorCode::io);
  EXPECT_TRUE(blocked.error().message.starts_with("ingest dir: ")) << blocked.error().message;
  IngestJob bad = small_job();
  bad.note = "\xff";  // not UTF-8
  auto unwritable = ingest_job_save(dir.path() / "ok", bad);
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message.starts_with("ingest save: serialize error: ")) << unwritable.error().message;
}

}  // namespace
}  // namespace novra::ingest
