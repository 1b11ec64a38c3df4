/*
 * Follows a schedule from its JSON text to its file and back: reading and writing the spec,
 * validating it, then persisting, loading and deleting it under a chip's data folder. Reading
 * checks shape and types alone; schedule_spec_validate applies the rules on the id and timer and
 * turns the spec into a timing to run. The store keeps one JSON document per schedule. Loading
 * returns the specs it can read and can list those it skipped, so one damaged document does not
 * hide the others.
 */
#include "novra-caps/schedule/record.hpp"

#include <gtest/gtest.h>

#include "novra-caps/data_store.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-caps/schedule/store.hpp"

namespace novra::caps::schedule {
namespace {

using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;

// "ok:<written form>" or "err:<reader's message>".
std::string read(const std::string& text) {
  // A successful read is written out again, so an "ok:" case covers the reader and the writer
  // together and shows which defaults were filled in.
  auto schedule = core::json::read_text(text, schedule_spec_read);
  if (!schedule) return "err:" + schedule.error().message;
  auto written = schedule_spec_to_json(*schedule);
  if (!written) return "write failed: " + fmt_cap_error(written.error());
  return "ok:" + caps::compact_json(*written);
}

TEST(ScheduleSpec, ReadsObjectsAndArraysAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A spec may also be an array in the order id, every, action, and a timer an array of
  // intervalMs, cron: ["a",[5000],"x"] is id "a", every 5000 ms, action "x". Trailing optional
  // values may be missing, but every may not, and extra elements are refused. Unknown keys are
  // dropped from the spec and the timer, yet kept inside action, which is free-form. A repeated
  // known key is an error, not a case of the last one winning. A timer with neither value still
  // reads; validation refuses it later.
  const std::vector<Case> cases = {
      {R"({"id":"a","every":{"intervalMs":1000}})", R"(ok:{"action":null,"every":{"cron":null,"intervalMs":1000},"id":"a"})"},
      {R"({"every":{"cron":"@daily","extra":1},"id":"a","action":{"wasm":"tick","z":[1]},"other":true})",
       R"(ok:{"action":{"wasm":"tick","z":[1]},"every":{"cron":"@daily","intervalMs":null},"id":"a"})"},
      {R"({"id":"a","every":{"intervalMs":null,"cron":null},"action":null})",
       R"(ok:{"action":null,"every":{"cron":null,"intervalMs":null},"id":"a"})"},
      {R"({"id":"a","every":{"intervalMs":18446744073709551615}})",
       R"(ok:{"action":null,"every":{"cron":null,"intervalMs":18446744073709551615},"id":"a"})"},
      {R"(["a",[]])", R"(ok:{"action":null,"every":{"cron":null,"intervalMs":null},"id":"a"})"},
      {R"(["a",[5000],"x"])", R"(ok:{"action":"x","every":{"cron":null,"intervalMs":5000},"id":"a"})"},
      {R"(["a",[null,"0 * * * * *"],null])", R"(ok:{"action":null,"every":{"cron":"0 * * * * *","intervalMs":null},"id":"a"})"},
      // The cron text is kept exactly as written.
      {R"({"id":"a","every":{"cron":"  0  0 * * * * "}})", R"(ok:{"action":null,"every":{"cron":"  0  0 * * * * ","intervalMs":null},"id":"a"})"},
      {"5", "err:invalid type: integer `5`, expected struct ScheduleSpec"},
      {"null", "err:invalid type: null, expected struct ScheduleSpec"},
      {R"("a")", R"(err:invalid type: string "a", expected struct ScheduleSpec)"},
      {R"({"id":"a","every":5})", "err:invalid type: integer `5`, expected struct Timer"},
      {R"({"id":"a","every":"@daily"})", R"(err:invalid type: string "@daily", expected struct Timer)"},
      {R"({"every":{}})", "err:missing field `id`"},
      {R"({"id":"a"})", "err:missing field `every`"},
      {R"({"id":"a","every":null})", "err:invalid type: null, expected struct Timer"},
      {R"({"id":"a","every":{},"id":"b"})", "err:duplicate field `id`"},
      {R"({"id":"a","every":{"cron":"@daily","cron":"@hourly"}})", "err:duplicate field `cron`"},
      {R"({"id":"a","every":{"intervalMs":-1}})", "err:invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","every":{"intervalMs":1.5}})", "err:invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"a","every":{"intervalMs":"1000"}})", R"(err:invalid type: string "1000", expected u64)"},
      {R"({"id":"a","every":{"cron":5}})", "err:invalid type: integer `5`, expected a string"},
      {R"({"id":7,"every":{}})", "err:invalid type: integer `7`, expected a string"},
      {R"(["a",[],1,2])", "err:invalid length 4, expected fewer elements in array"},
      {R"(["a",[1000,null,3]])", "err:invalid length 3, expected fewer elements in array"},
      {R"(["a"])", "err:invalid length 1, expected struct ScheduleSpec with 3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ScheduleSpec, ParsedValuesReadWithoutAPlace) {
  // Starts from a parsed value instead of text, and the refusal has the same wording as in the
  // text cases above.
  auto schedule = schedule_spec_from_json(nlohmann::json{{"id", "a"}, {"every", {{"intervalMs", "x"}}}});
  ASSERT_FALSE(schedule);
  EXPECT_EQ(fmt_cap_error(schedule.error()), R"(invalid type: string "x", expected u64)");
  auto ok = schedule_spec_from_json(nlohmann::json::parse(R"({"id":"b","every":{"cron":"@daily"},"action":[1]})"));
  ASSERT_TRUE(ok);
  // json::array states that the action is the list [1], the same value as the parsed "action":[1].
  EXPECT_EQ(*ok, (ScheduleSpec{"b", Timer{std::nullopt, "@daily"}, nlohmann::json::array({1})}));
}

TEST(ScheduleSpec, ValidateChecksInOrder) {
  struct Case {
    std::string id;
    std::optional<std::uint64_t> interval;
    std::optional<std::string> cron;
    std::string expected;  // "interval <ms>", "cron" or the refusal's text
  };
  // One text answers for different cron mistakes: a wrong-case alias, five fields and an empty
  // string all give it. An empty cron therefore counts as set, not as missing.
  const std::string bad_cron = "bad cron expression: Invalid expression: Invalid cron expression.";
  // When several things are wrong, the first check decides: the id, then having both timers, then
  // the value itself. So 999 with "@daily" reports "not both" and not the minimum, and 5000 with
  // "not a cron" does not reach the cron parser. The interval 86,400,000,000 ms, 1000 days, does
  // not fit in 32 bits and must pass unchanged. Ids may hold up to 128 characters, with dots
  // inside them, but "." and ".." are refused.
  const std::vector<Case> cases = {
      {"a", 1000, std::nullopt, "interval 1000"},
      {"a", 999, std::nullopt, "intervalMs must be >= 1000"},
      {"a", 0, std::nullopt, "intervalMs must be >= 1000"},
      {"a", 86'400'000'000ull, std::nullopt, "interval 86400000000"},
      {"a", 999, "@daily", "set exactly one of intervalMs or cron, not both"},
      {"a", 5000, "not a cron", "set exactly one of intervalMs or cron, not both"},
      {"a", std::nullopt, std::nullopt, "set one of intervalMs or cron"},
      {"a", std::nullopt, "@daily", "cron"},
      {"a", std::nullopt, "@DAILY", bad_cron},
      {"a", std::nullopt, "*/5 * * * *", bad_cron},
      {"a", std::nullopt, "0 */5 * * * *", "cron"},
      {"a", std::nullopt, "", bad_cron},
      // The id comes first, whatever the timer.
      {"..", std::nullopt, std::nullopt, "invalid schedule id .."},
      {".", 10, std::nullopt, "invalid schedule id ."},
      {"", 5000, std::nullopt, "invalid schedule id "},
      {"a b", 5000, std::nullopt, "invalid schedule id a b"},
      {"a/b", 5000, std::nullopt, "invalid schedule id a/b"},
      {std::string(129, 'x'), 5000, std::nullopt, "invalid schedule id " + std::string(129, 'x')},
      {std::string(128, 'x'), 5000, std::nullopt, "interval 5000"},
      {"A-z_0.9", 5000, std::nullopt, "interval 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.cron.value_or("-"));
    auto timer = schedule_spec_validate(ScheduleSpec{c.id, Timer{c.interval, c.cron}, nullptr});
    // A refusal is final for that row: it is compared in full and the loop goes on, since timer
    // holds no timing to look at.
    if (!timer) {
      EXPECT_EQ(timer.error().message, c.expected);
      EXPECT_EQ(timer.error().code, core::ApiErrorCode::invalidArgument);
      EXPECT_EQ(timer.error().retryable, false);
      continue;
    }
    // get_if returns null when the timing is not a plain period, which here means that it came
    // from a cron expression.
    if (const auto* period = std::get_if<std::chrono::milliseconds>(&timer->timing))
      EXPECT_EQ("interval " + std::to_string(period->count()), c.expected);
    else
      EXPECT_EQ("cron", c.expected);
  }
}

// Gives the store tests a folder of their own. googletest builds a new fixture for each test, so
// files left by one test do not show up in another. collection returns where a chip's schedule
// documents lie, which lets tests read and plant files without going through the store.
class ScheduleStore : public ::testing::Test {
 protected:
  std::filesystem::path collection(const std::string& chip) const { return dir_.path() / chip / "data" / "__schedules"; }
  ScratchDir dir_;
};

TEST_F(ScheduleStore, PersistWritesTheSortedFormAndReplaces) {
  ScheduleSpec schedule{"tick", Timer{60000, std::nullopt}, nullptr};
  ASSERT_TRUE(schedule_persist(dir_.path(), "chip", schedule));
  // Compares the exact bytes: compact, keys in sorted order, unset values written as null, and the
  // file named after the id.
  EXPECT_EQ(read_file(collection("chip") / "tick.json"), R"({"action":null,"every":{"cron":null,"intervalMs":60000},"id":"tick"})");

  schedule.every = Timer{std::nullopt, "@hourly"};
  // The payload is built with b before a, and the file below has a before b, so sorting reaches
  // into nested objects as well.
  schedule.action = nlohmann::json{{"wasm", "run"}, {"payload", {{"b", 1}, {"a", 2}}}};
  ASSERT_TRUE(schedule_persist(dir_.path(), "chip", schedule));
  // The second persist replaces the document instead of merging: intervalMs is null again although
  // the first version had 60000.
  EXPECT_EQ(read_file(collection("chip") / "tick.json"),
            R"({"action":{"payload":{"a":2,"b":1},"wasm":"run"},"every":{"cron":"@hourly","intervalMs":null},"id":"tick"})");
  EXPECT_EQ(schedules_load(dir_.path(), "chip"), std::vector<ScheduleSpec>{schedule});
}

TEST_F(ScheduleStore, PersistAndDeleteFailures) {
  struct Case {
    std::string chip;
    std::string id;
    std::string persist;
    std::string remove;
  };
  // A bad id and a bad chip name fail the same segment check. The ".." row says "invalid data
  // segment", not the "invalid schedule id" of schedule_spec_validate, so the refusal here comes
  // from the store layer.
  const std::vector<Case> cases = {
      {"chip", "..", "schedule persist: denied: invalid data segment ..", "schedule delete: denied: invalid data segment .."},
      {"a b", "x", "schedule persist: denied: invalid data segment a b", "schedule delete: denied: invalid data segment a b"},
  };
  for (const Case& c : cases) {
    auto saved = schedule_persist(dir_.path(), c.chip, ScheduleSpec{c.id, Timer{1000, std::nullopt}, nullptr});
    ASSERT_FALSE(saved);
    // Compares the whole error, so bad names come back from the store as internal errors, unlike
    // the invalidArgument that validation gives.
    EXPECT_EQ(saved.error(), core::api_error_internal(c.persist));
    auto removed = schedule_delete(dir_.path(), c.chip, c.id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), core::api_error_internal(c.remove));
  }
  // A folder where the document should go: the store's own text.
  std::filesystem::create_directories(collection("chip") / "dir.json" / "inside");
  auto saved = schedule_persist(dir_.path(), "chip", ScheduleSpec{"dir", Timer{1000, std::nullopt}, nullptr});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("schedule persist: io: ")) << saved.error().message;
  // The failed persist must leave what stood at the target path, including the folder's contents.
  EXPECT_TRUE(std::filesystem::is_directory(collection("chip") / "dir.json" / "inside"));

  // Deleting an id that was not saved succeeds, so a caller need not check for it first or treat a
  // repeated delete as an error.
  EXPECT_TRUE(schedule_delete(dir_.path(), "chip", "never-saved"));
}

TEST_F(ScheduleStore, LoadSkipsWhatIsNotASpec) {
  // A chip without a schedules folder yields an empty list, the normal state before the first
  // save.
  EXPECT_TRUE(schedules_load(dir_.path(), "nobody").empty());

  write_file(collection("chip") / "b.json", R"({"id":"b","every":{"intervalMs":2000}})");
  write_file(collection("chip") / "a.json", R"({"id":"a","every":{"cron":"@daily"}})");
  // Valid JSON without an id or a timer: the load leaves it out and still returns the rest. The
  // notes.txt below is passed over as well, since it is not a .json document.
  write_file(collection("chip") / "c.json", R"({"name":"not a spec"})");
  write_file(collection("chip") / "notes.txt", "ignored");
  // Saved by hand under another name: loads with the id written inside.
  write_file(collection("chip") / "zz-copy.json", R"({"id":"other","every":{"intervalMs":3000}})");
  auto loaded = schedules_load(dir_.path(), "chip");
  std::vector<std::string> ids;
  for (const auto& s : loaded) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "other"}));

  // One document that is not JSON is named, renamed aside, and stops no other.
  write_file(collection("chip") / "d.json", "{not json");
  std::vector<std::string> skipped;
  ids.clear();
  // The last argument is optional. With it, the load also names each skipped document and the
  // reason.
  for (const auto& s : schedules_load(dir_.path(), "chip", &skipped)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "other"}));
  ASSERT_EQ(skipped.size(), 2u);
  // d comes before c although c sorts first: documents that are not JSON are reported ahead of
  // JSON that is not a spec.
  EXPECT_TRUE(skipped[0].starts_with("d: io: doc d is not valid JSON")) << skipped[0];
  EXPECT_TRUE(skipped[1].starts_with("c: not a schedule: ")) << skipped[1];
  EXPECT_FALSE(std::filesystem::exists(collection("chip") / "d.json"));
  EXPECT_TRUE(std::filesystem::exists(collection("chip") / "d.json.corrupt"));
  // Emptied so that the count below belongs to the second load alone. d.json was renamed to
  // d.json.corrupt and is no longer picked up, while c is reported again on each load.
  skipped.clear();
  EXPECT_EQ(schedules_load(dir_.path(), "chip", &skipped).size(), 3u);
  EXPECT_EQ(skipped.size(), 1u);  // only c, which is JSON and kept as it is
  // A chip name that persist would refuse gives an empty list here, because the load has no error
  // to return.
  EXPECT_TRUE(schedules_load(dir_.path(), "bad chip id").empty());
}

}  // namespace
}  // namespace novra::caps::schedule
