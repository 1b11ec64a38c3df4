/*
 * Drives a command table with made-up calls and checks the text that comes back. The fixture
 * registers probe commands, and call() builds a request, dispatches it and returns the answer as a
 * string starting with ok:, err: or bytes:. The tests cover finding the name, deciding whether the
 * caller may use it, reading arguments in declared order, running the body on the right thread and
 * writing the reply. Many expected strings are compared whole, so a change of wording in the
 * table's errors shows up here.
 */
#include "src/command/command_table.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/command/command_call.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app {
namespace {

using testing::answer_of;
using testing::make_call;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

core::json::Result<Filter> read_filter(core::json::ValueRef v) {
  // The order of the names gives the position of each member in the array form, as in
  // ["Docs",["pdf","md"]]. The struct name and the number of fields both show up in the error for
  // a short array: invalid length 1, expected struct DialogFilter with 2 elements.
  static constexpr std::string_view kFields[] = {"name", "extensions"};
  auto r = TRY(core::json::Record::open(v, "DialogFilter", kFields));
  return Filter{TRY(r.required<std::string>("name")), TRY(r.required<std::vector<std::string>>("extensions"))};
}

// The order of the members matters: the app handle takes the state and the runtime, and the table
// takes the app. Destruction runs the other way, so the table goes before what it was built on.
struct CommandDispatch : ::testing::Test {
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime app_tasks;
  AppHandle app{nullptr, &state, app_tasks.get()};
  CommandTable table{app};
  // Counts the bodies of probe_all and probe_two, the probes that refer to it. GoogleTest builds a
  // new fixture for each test, so it starts at 0.
  std::atomic<int> body_runs{0};

  void SetUp() override {
    // Echoes what it read, so the tests see the values as the body sees them.
    table.add(CommandDef{
        .name = "probe_all",
        .args = {{"pluginId", ArgKind::text},
                 {"label", ArgKind::text, true},
                 {"flag", ArgKind::boolean},
                 {"count", ArgKind::number, true},
                 {"paths", ArgKind::list, true},
                 {"bytes", ArgKind::bytes, true},
                 {"filters", ArgKind::list, true, decode_with([](core::json::ValueRef v) {
                    // Without a decoder of its own a list is read as strings, as paths is. This
                    // one turns each element into a Filter, so the body can ask for a vector of
                    // them.
                    return core::json::read_list(v, read_filter);
                  })},
                 {"meta", ArgKind::json, true},
                 {"opts", ArgKind::object, true}},
        .runs = Runs::sync,
        .body = [this](CommandCall& c) -> CommandResult {
          ++body_runs;
          nlohmann::json out;
          out["pluginId"] = c.get<std::string>("pluginId");
          out["label"] = c.opt<std::string>("label").value_or("<none>");
          out["flag"] = c.get<bool>("flag");
          // The optional values from here on are copied when present, so a key missing from the
          // answer means the body found none. opts is not echoed; it is there for its decoding.
          if (auto n = c.opt<std::uint64_t>("count")) out["count"] = *n;
          if (auto* p = c.find<std::vector<std::string>>("paths")) out["paths"] = *p;
          if (auto* b = c.find<std::vector<std::uint8_t>>("bytes")) out["bytes"] = *b;
          if (auto* f = c.find<std::vector<Filter>>("filters")) out["filters"] = f->size();
          if (auto* m = c.find<nlohmann::json>("meta")) out["meta"] = *m;
          // nlohmann::json keeps object keys sorted, so the expected texts list them
          // alphabetically and not in the order set above.
          return Reply::json_text(out.dump());
        }});
    table.add(CommandDef{.name = "probe_two",
                         .args = {{"first", ArgKind::text}, {"second", ArgKind::number}},
                         .runs = Runs::sync,
                         .body = [this](CommandCall&) -> CommandResult {
                           ++body_runs;
                           return Reply::null();
                         }});
    table.add(CommandDef{.name = "probe_json",
                         .args = {{"payload", ArgKind::json}},
                         .runs = Runs::sync,
                         .body = [](CommandCall& c) -> CommandResult {
                           return reply_json(c.get<nlohmann::json>("payload"));
                         }});
  }

  // A true result from dispatch says that the name was taken on, not that the command succeeded:
  // refusals and argument errors come back as an err: answer. It serves async commands too, whose
  // answer is sent from another thread.
  std::string call(std::string name, std::string body, shell::Caller caller = testing::main_caller()) {
    auto c = make_call(std::move(name), std::move(body), std::move(caller));
    EXPECT_TRUE(table.dispatch(c.request));
    return answer_of(c);
  }
};

// Argument errors are sent as a JSON string, so dump() adds the quotes around the text and escapes
// those inside it.
std::string err_text(std::string_view text) { return "err:" + nlohmann::json(std::string(text)).dump(); }

TEST_F(CommandDispatch, ArgumentFailureTexts) {
  struct Case {
    const char* what;
    const char* body;
    const char* text;
  };
  // When the payload as a whole is at fault, the error names the first declared argument: an array
  // and broken JSON are both reported under pluginId, the array as an object that lacks the key. A
  // value of the wrong kind is an invalid type, while a whole number out of range, such as -1 for
  // u64 or 256 for u8, is an invalid value.
  const Case cases[] = {
      {"missing required text", R"({"flag":true})",
       "invalid args `pluginId` for command `probe_all`: command probe_all missing required key pluginId"},
      {"payload that is not an object", R"([1,2])",
       "invalid args `pluginId` for command `probe_all`: command probe_all missing required key pluginId"},
      {"null required text", R"({"pluginId":null,"flag":true})",
       "invalid args `pluginId` for command `probe_all`: invalid type: null, expected a string"},
      {"number for text", R"({"pluginId":5,"flag":true})",
       "invalid args `pluginId` for command `probe_all`: invalid type: integer `5`, expected a string"},
      {"string for optional text", R"({"pluginId":"a","label":[],"flag":true})",
       "invalid args `label` for command `probe_all`: invalid type: sequence, expected a string"},
      {"missing bool", R"({"pluginId":"a"})",
       "invalid args `flag` for command `probe_all`: command probe_all missing required key flag"},
      {"string for bool", R"({"pluginId":"a","flag":"true"})",
       "invalid args `flag` for command `probe_all`: invalid type: string \"true\", expected a boolean"},
      {"negative number", R"({"pluginId":"a","flag":true,"count":-1})",
       "invalid args `count` for command `probe_all`: invalid value: integer `-1`, expected u64"},
      {"fraction", R"({"pluginId":"a","flag":true,"count":1.5})",
       "invalid args `count` for command `probe_all`: invalid type: floating point `1.5`, expected u64"},
      {"list of numbers for paths", R"({"pluginId":"a","flag":true,"paths":[1]})",
       "invalid args `paths` for command `probe_all`: invalid type: integer `1`, expected a string"},
      {"object for list", R"({"pluginId":"a","flag":true,"paths":{}})",
       "invalid args `paths` for command `probe_all`: invalid type: map, expected a sequence"},
      {"byte out of range", R"({"pluginId":"a","flag":true,"bytes":[0,255,256]})",
       "invalid args `bytes` for command `probe_all`: invalid value: integer `256`, expected u8"},
      {"filter of one member", R"({"pluginId":"a","flag":true,"filters":[["Docs"]]})",
       "invalid args `filters` for command `probe_all`: invalid length 1, expected struct DialogFilter with 2 elements"},
      {"filter of three members", R"({"pluginId":"a","flag":true,"filters":[["Docs",[],1]]})",
       "invalid args `filters` for command `probe_all`: invalid length 3, expected fewer elements in array"},
      {"object for an object argument", R"({"pluginId":"a","flag":true,"opts":"x"})",
       "invalid args `opts` for command `probe_all`: invalid type: string \"x\", expected a map"},
      {"duplicate key", R"({"pluginId":"a","pluginId":"b","flag":true})",
       "invalid args `pluginId` for command `probe_all`: duplicate field `pluginId`"},
      {"body that is not JSON", R"({"pluginId":)",
       "invalid args `pluginId` for command `probe_all`: EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    std::string got = call("probe_all", c.body);
    EXPECT_EQ(got, err_text(c.text)) << c.what;
  }
  EXPECT_EQ(body_runs, 0) << "no body runs after an argument failure";
}

TEST_F(CommandDispatch, ValuesReachTheBody) {
  // null for an optional argument equals leaving it out: label shows the placeholder and count is
  // absent. The unknown key extra is ignored.
  EXPECT_EQ(call("probe_all", R"({"pluginId":"a","flag":false,"label":null,"count":null,"extra":1})"),
            R"(ok:{"flag":false,"label":"<none>","pluginId":"a"})");
  // The count is 2^64 - 1, the largest u64; going through a double would round it to 2^64. 0 and
  // 255 are the limits of a byte. The members of meta come back sorted, a before b, and the two
  // filters appear as their number.
  EXPECT_EQ(call("probe_all",
                 R"({"pluginId":"a","flag":true,"label":"L","count":18446744073709551615,"paths":["x","y"],)"
                 R"("bytes":[0,255],"filters":[["Docs",["pdf","md"]],["All",[]]],"meta":{"b":1,"a":[null]}})"),
            R"(ok:{"bytes":[0,255],"count":18446744073709551615,"filters":2,"flag":true,"label":"L",)"
            R"("meta":{"a":[null],"b":1},"paths":["x","y"],"pluginId":"a"})");
}

TEST_F(CommandDispatch, FirstFailingArgumentWins) {
  // second is wrong here as well, but first is declared before it and ends the reading. Once first
  // is right, the next call brings up the error for second.
  EXPECT_EQ(call("probe_two", R"({"second":"x"})"),
            err_text("invalid args `first` for command `probe_two`: command probe_two missing required key first"));
  EXPECT_EQ(call("probe_two", R"({"first":"x","second":"x"})"),
            err_text("invalid args `second` for command `probe_two`: invalid type: string \"x\", expected u64"));
  EXPECT_EQ(call("probe_two", R"({"first":"x","second":3})"), "ok:null");
  EXPECT_EQ(body_runs, 1);
}

TEST_F(CommandDispatch, RequiredJsonRefusesNullButKeepsAnyOtherValue) {
  EXPECT_EQ(call("probe_json", R"({"payload":null})"),
            err_text("invalid args `payload` for command `probe_json`: invalid type: null, expected any valid JSON value"));
  EXPECT_EQ(call("probe_json", R"({"payload":[1,"x",{"k":false}]})"), R"(ok:[1,"x",{"k":false}])");
}

TEST_F(CommandDispatch, RawBodyWhereJsonArgumentsAreAsked) {
  // Bytes carry no keys, so the first declared argument is the one to fail, with a text of its own
  // instead of the one for a missing key.
  auto c = testing::make_raw_call("probe_two", {1, 2, 3}, {});
  ASSERT_TRUE(table.dispatch(c.request));
  EXPECT_EQ(answer_of(c), err_text("invalid args `first` for command `probe_two`: command probe_two expected a value "
                                   "for key first but the IPC call used a bytes payload"));
}

TEST_F(CommandDispatch, UnknownNamesAreNotHandled) {
  // Names match byte for byte: other case, a space at either end, one letter less or more and the
  // empty string all miss.
  for (const char* name : {"get_setting", "PROBE_TWO", "probe_two ", " probe_two", "probe_tw", "probe_twoo", ""}) {
    auto c = make_call(name, "{}");
    EXPECT_FALSE(table.dispatch(c.request)) << name;
    EXPECT_EQ(c.box->count(), 0u) << "an unknown name is left to the shell";
    // The request must not be moved from before the name is found, because the shell still needs
    // it to answer.
    EXPECT_EQ(c.request.command, name) << "the call is given up untouched";
  }
  EXPECT_EQ(shell::unknown_command_error("get_setting"), nlohmann::json("Command get_setting not found").dump());
}

// Only commands marked any_thread are taken off the main thread; the rest
// are left untouched for the main thread's dispatch.
TEST_F(CommandDispatch, OnlyAnyThreadCommandsAreTakenOffTheMainThread) {
  table.add(CommandDef{.name = "probe_fixed",
                       .runs = Runs::inline_,
                       .any_thread = true,
                       .body = [](CommandCall&) -> CommandResult { return reply_json(3); }});
  table.add(CommandDef{.name = "probe_inline", .runs = Runs::inline_, .body = [](CommandCall&) -> CommandResult {
                         return reply_json(4);
                       }});
  auto fixed = make_call("probe_fixed", "{}");
  std::thread([&] { EXPECT_TRUE(table.dispatch_any_thread(fixed.request)); }).join();
  EXPECT_EQ(answer_of(fixed), "ok:3");
  // Three ways to be left alone: inline but not marked, a sync command, and a name not in the
  // table. In each case the result is false, no answer is sent and the request keeps its command.
  for (const char* name : {"probe_inline", "probe_two", "unknown_name"}) {
    auto c = make_call(name, "{}");
    EXPECT_FALSE(table.dispatch_any_thread(c.request)) << name;
    EXPECT_EQ(c.box->count(), 0u) << name;
    EXPECT_EQ(c.request.command, name);
  }
  // The caller rule holds off the main thread too.
  auto remote = make_call("probe_fixed", "{}");
  remote.request.caller = shell::Caller{"main", "https://evil.example", shell::OriginKind::Remote, ""};
  // True, because the command is taken and answered with a refusal; false would leave the call to
  // the main thread's dispatch instead.
  EXPECT_TRUE(table.dispatch_any_thread(remote.request));
  EXPECT_TRUE(answer_of(remote).starts_with(R"(err:{"code":"permissionDenied")")) << answer_of(remote);
}

// add() ends the program for a definition that breaks the rule: an any_thread command may not
// declare state and may not run on the async runtime. The death happens in a child process, so
// neither definition reaches this table. The empty pattern accepts any message.
TEST_F(CommandDispatch, AnyThreadCommandsMayNotReachStateOrRunElsewhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the fixture's runtime has threads
  auto body = [](CommandCall&) -> CommandResult { return Reply::null(); };
  EXPECT_DEATH(table.add(CommandDef{.name = "probe_bad_state", .state = state_of<int>("int"), .runs = Runs::inline_,
                                    .any_thread = true, .body = body}),
               "");
  EXPECT_DEATH(table.add(CommandDef{.name = "probe_bad_runs", .runs = Runs::async, .any_thread = true, .body = body}),
               "");
}

struct Counter {
  int value = 0;
};

TEST_F(CommandDispatch, StateThatIsNotManaged) {
  // The state is looked up at the call and not when the command is added, which is why adding
  // works before anything is managed.
  table.add(CommandDef{.name = "probe_state",
                       .state = state_of<Counter>("Counter"),
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult { return reply_json(++c.state<Counter>()->value); }});
  std::string got = call("probe_state", "{}");
  // The first 60 characters end inside the command name, after probe_s, so whatever the message
  // says beyond that is left open.
  EXPECT_TRUE(got.starts_with(err_text("state not managed for field `state` on command `probe_state`").substr(0, 60)))
      << got;
  state.manage(std::make_shared<Counter>());
  EXPECT_EQ(call("probe_state", "{}"), "ok:1");
  EXPECT_EQ(call("probe_state", "{}"), "ok:2");
}

TEST_F(CommandDispatch, AsyncCommandsAnswerFromTheRuntime) {
  std::thread::id caller = std::this_thread::get_id();
  for (Runs runs : {Runs::async, Runs::async_blocking}) {
    std::string name = runs == Runs::async ? "probe_async" : "probe_blocking";
    table.add(CommandDef{.name = runs == Runs::async ? "probe_async" : "probe_blocking",
                         .args = {{"n", ArgKind::number}},
                         .runs = runs,
                         .body = [caller](CommandCall& c) -> CommandResult {
                           // A body run on the calling thread would answer with this text and fail
                           // the comparison with ok:42, which is 21 * 2.
                           if (std::this_thread::get_id() == caller) return Reply::json_text("\"same thread\"");
                           return reply_json(c.get<std::uint64_t>("n") * 2);
                         }});
    EXPECT_EQ(call(name, R"({"n":21})"), "ok:42");
    EXPECT_EQ(call(name, R"({})"),
              err_text("invalid args `n` for command `" + name + "`: command " + name + " missing required key n"));
  }
}

TEST_F(CommandDispatch, BodyErrorsAndRawAnswers) {
  table.add(CommandDef{.name = "probe_fail",
                       .runs = Runs::sync,
                       .body = [](CommandCall&) -> CommandResult {
                         return std::unexpected(core::api_error_not_found("nope", std::nullopt));
                       }});
  table.add(CommandDef{.name = "probe_bytes",
                       .runs = Runs::sync,
                       .answers = Answers::raw_bytes,
                       .body = [](CommandCall&) -> CommandResult { return Reply::raw({1, 2, 3, 4}); }});
  table.add(CommandDef{.name = "probe_throw", .runs = Runs::sync, .body = [](CommandCall&) -> CommandResult {
                         // An exception from a body must not leave dispatch; it becomes an
                         // internal error with the exception's text as its message.
                         throw std::runtime_error("inner");
                       }});
  table.add(CommandDef{.name = "probe_bad_text", .runs = Runs::sync, .body = [](CommandCall&) -> CommandResult {
                         // The byte 0xff cannot occur in UTF-8, so writing it as JSON fails. That
                         // error is a plain JSON string, not an object with a code like the others
                         // here.
                         return reply_json(std::string("\xff"));
                       }});
  EXPECT_EQ(call("probe_fail", "{}"), R"(err:{"code":"notFound","message":"nope"})");
  EXPECT_EQ(call("probe_bytes", "{}"), "bytes:4");
  EXPECT_EQ(call("probe_throw", "{}"), R"(err:{"code":"internal","message":"inner","retryable":false})");
  EXPECT_TRUE(call("probe_bad_text", "{}").starts_with("err:\"")) << "the writer's message, as a JSON string";
}

// Takes the place of the page's end of the channels and keeps each message with its channel id in
// the order sent. The mutex guards sent, as a command that is not sync would send from a pool
// thread.
struct ChannelLog final : shell::ChannelPort {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  void send(std::uint64_t id, std::string json_text) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(id, std::move(json_text));
  }
};

TEST_F(CommandDispatch, ChannelArgumentsReachTheCallingPage) {
  table.add(CommandDef{.name = "probe_progress",
                       .args = {{"onProgress", ArgKind::channel}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         const auto& channel = c.get<shell::Channel>("onProgress");
                         channel.send(R"({"received":1,"total":2})");
                         channel.send(R"({"received":2,"total":2})");
                         return reply_json(channel.id());
                       }});
  auto port = std::make_shared<ChannelLog>();
  auto c = make_call("probe_progress", R"({"onProgress":{"__novraChannel":7}})");
  c.request.channels = port;
  ASSERT_TRUE(table.dispatch(c.request));
  EXPECT_EQ(answer_of(c), "ok:7");
  ASSERT_EQ(port->sent.size(), 2u);
  EXPECT_EQ(port->sent[1], (std::pair<std::uint64_t, std::string>{7, R"({"received":2,"total":2})"}));

  const std::string prefix = "invalid args `onProgress` for command `probe_progress`: ";
  // The argument must be an object with the key __novraChannel and a u64 in it. The string form,
  // an empty object and a negative id each fail with a text of their own.
  EXPECT_EQ(call("probe_progress", R"({"onProgress":"__CHANNEL__:7"})"),
            err_text(prefix + "invalid type: string \"__CHANNEL__:7\", expected a channel"));
  EXPECT_EQ(call("probe_progress", R"({"onProgress":{}})"), err_text(prefix + "missing field `__novraChannel`"));
  EXPECT_EQ(call("probe_progress", R"({"onProgress":{"__novraChannel":-1}})"),
            err_text(prefix + "invalid value: integer `-1`, expected u64"));
}

TEST_F(CommandDispatch, RawBodyCommandsReadBytesAndHeadersThemselves) {
  table.add(CommandDef{.name = "probe_upload",
                       .runs = Runs::sync,
                       .raw_body = true,
                       .headers = {"x-novra-org"},
                       .body = [](CommandCall& c) -> CommandResult {
                         // The table lets a JSON call through to a raw_body command, so the body
                         // has to test the form itself. std::get below would throw on any other
                         // form.
                         if (!c.request().is_raw())
                           return std::unexpected(core::api_error_invalid_argument("must be sent as a raw body"));
                         const auto& bytes = std::get<shell::RawBody>(c.request().body).bytes;
                         // Header names are matched without regard to case: the call carries
                         // x-novra-org. With org1 and three bytes the answer is org1:3.
                         return reply_json(std::string(c.request().header("X-Novra-Org").value_or("?")) + ":" +
                                           std::to_string(bytes.size()));
                       }});
  auto raw = testing::make_raw_call("probe_upload", {9, 8, 7}, {{"x-novra-org", "org1"}});
  ASSERT_TRUE(table.dispatch(raw.request));
  EXPECT_EQ(answer_of(raw), R"(ok:"org1:3")");
  EXPECT_EQ(call("probe_upload", R"({"org":"x"})"),
            R"(err:{"code":"invalidArgument","message":"must be sent as a raw body","retryable":false})");
}

// Callers other than the main window.
TEST_F(CommandDispatch, CallerIdentity) {
  // The names matter, because the caller rules go by them: genie_ready and pick_folder are defined
  // alike here, yet a chip may call the second and not the first. This body answers with the chip
  // it was asked to act for.
  table.add(CommandDef{.name = "caps_opener_open",
                       .args = {{"pluginId", ArgKind::text}, {"path", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult { return reply_json(c.get<std::string>("pluginId")); }});
  table.add(CommandDef{.name = "set_server_session",
                       .args = {{"serverUrl", ArgKind::text}, {"token", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall&) -> CommandResult { return Reply::null(); }});
  table.add(CommandDef{.name = "pick_folder",
                       .runs = Runs::sync,
                       .body = [](CommandCall&) -> CommandResult { return Reply::null(); }});
  table.add(CommandDef{.name = "genie_ready", .runs = Runs::sync, .body = [](CommandCall&) -> CommandResult {
                         return Reply::null();
                       }});
  table.chip_windows().bind("pluginwin-gallery-chip", "gallery");
  table.chip_windows().bind("pluginwin-gallery-viewer", "gallery");

  // Here the origin's host names the chip, which is enough without a binding for the window main.
  const shell::Caller chip_origin{"main", "novra-plugin://gallery", shell::OriginKind::Chip, "gallery"};
  const shell::Caller chip_window{"pluginwin-gallery-chip", "novra://localhost", shell::OriginKind::App, ""};
  const shell::Caller capability_window{"pluginwin-gallery-viewer", "novra://localhost", shell::OriginKind::App, ""};
  // A capability window of chip "foo" with the key "bar-chip" carries the
  // label a chip "foo-bar" window would have; only the binding tells them apart.
  const shell::Caller unbound_window{"pluginwin-foo-bar-chip", "novra://localhost", shell::OriginKind::App, ""};
  const shell::Caller remote{"main", "https://evil.example", shell::OriginKind::Remote, ""};
  // A bound window does not help a page that came from elsewhere: the remote origin decides.
  const shell::Caller remote_in_chip_window{"pluginwin-gallery-chip", "https://evil.example",
                                            shell::OriginKind::Remote, ""};
  const shell::Caller overlay{"novra-genie", "novra://localhost", shell::OriginKind::App, ""};
  const shell::Caller stranger{"settings-popup", "novra://localhost", shell::OriginKind::App, ""};

  const std::string own = R"({"pluginId":"gallery","path":"/tmp/x"})";
  const std::string other = R"({"pluginId":"ledger","path":"/tmp/x"})";
  // Asks for the code at the very start and some words anywhere in the answer, so the rest of the
  // message is free to change.
  auto refused = [](const std::string& answer, std::string_view words) {
    return answer.starts_with(R"(err:{"code":"permissionDenied","message":)") &&
           answer.find(words) != std::string::npos;
  };

  // The three ways of being gallery get the same rights: its own pluginId passes, ledger's is
  // refused, the session and overlay commands are refused, and pick_folder, which names no chip,
  // passes.
  for (const auto* chip : {&chip_origin, &chip_window, &capability_window}) {
    EXPECT_EQ(call("caps_opener_open", own, *chip), R"(ok:"gallery")") << chip->window_label;
    EXPECT_TRUE(refused(call("caps_opener_open", other, *chip), "chip `gallery` may not act for chip `ledger`"));
    EXPECT_TRUE(refused(call("set_server_session", R"({"serverUrl":"u","token":"t"})", *chip),
                        "not available to chip pages"));
    EXPECT_EQ(call("pick_folder", "{}", *chip), "ok:null");
    EXPECT_TRUE(refused(call("genie_ready", "{}", *chip), "not available to chip pages"));
  }
  // An unbound window has no chip to compare pluginId with, so even the id that its label suggests
  // is refused. A command without pluginId still goes through.
  EXPECT_TRUE(refused(call("caps_opener_open", R"({"pluginId":"foo-bar","path":"/x"})", unbound_window),
                      "not bound to a chip"));
  EXPECT_EQ(call("pick_folder", "{}", unbound_window), "ok:null");

  for (const auto* r : {&remote, &remote_in_chip_window}) {
    EXPECT_TRUE(refused(call("caps_opener_open", own, *r), "https://evil.example"));
    EXPECT_TRUE(refused(call("pick_folder", "{}", *r), "may not call the program"));
  }
  EXPECT_EQ(call("genie_ready", "{}", overlay), "ok:null");
  EXPECT_TRUE(refused(call("pick_folder", "{}", overlay), "overlay"));
  EXPECT_TRUE(refused(call("pick_folder", "{}", stranger), "window `settings-popup`"));

  // The main window acts for any chip.
  EXPECT_EQ(call("caps_opener_open", other), R"(ok:"ledger")");
  EXPECT_EQ(call("set_server_session", R"({"serverUrl":"u","token":"t"})"), "ok:null");

  // A chip page at the shared origin carries its chip in its path, which
  // history.pushState rewrites: only the window's binding decides.
  const shell::Caller page_in_window{"pluginwin-gallery-chip", "novra-plugin://localhost", shell::OriginKind::Chip,
                                     "gallery"};
  const shell::Caller page_renamed{"pluginwin-gallery-chip", "novra-plugin://localhost", shell::OriginKind::Chip,
                                   "ledger"};
  const shell::Caller page_unbound{"main", "novra-plugin://localhost", shell::OriginKind::Chip, "ledger"};
  // The shared origin localhost says nothing about the chip, so the claimed chip has to equal the
  // one bound to the window.
  EXPECT_EQ(call("caps_opener_open", own, page_in_window), R"(ok:"gallery")");
  // Both claim ledger, one from a window bound to gallery and one from a window with no binding.
  // The claim itself is refused, so it makes no difference which pluginId is sent, and pick_folder
  // fails too.
  for (const auto* forged : {&page_renamed, &page_unbound}) {
    SCOPED_TRACE(forged->window_label);
    for (const auto& args : {own, other})
      EXPECT_TRUE(refused(call("caps_opener_open", args, *forged), "names chip `ledger`, not the chip the window"));
    EXPECT_TRUE(refused(call("pick_folder", "{}", *forged), "names chip `ledger`"));
  }

  // The same caller passed earlier in this test, so a binding that is taken away counts from the
  // next call on.
  table.chip_windows().unbind("pluginwin-gallery-chip");
  EXPECT_TRUE(refused(call("caps_opener_open", own, chip_window), "not bound"));
}

// A chip's frame inside the main page reaches the program only through the
// page's end of its channel, which stamps the frame's chip in a header; the
// call is then the chip's, decided as a chip window's would be.
TEST_F(CommandDispatch, ChipFrameCallsAreTheChips) {
  table.add(CommandDef{.name = "caps_data_get",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult { return reply_json(c.get<std::string>("pluginId")); }});
  table.add(CommandDef{.name = "update_settings",
                       .runs = Runs::sync,
                       .body = [](CommandCall&) -> CommandResult { return Reply::null(); }});
  table.chip_windows().bind("pluginwin-gallery-chip", "gallery");
  auto framed = [&](std::string name, std::string body, std::string chip,
                    shell::Caller caller = testing::main_caller()) {
    auto c = make_call(std::move(name), std::move(body), std::move(caller));
    // Added before dispatch, which reads the header to decide who is calling. The caller itself
    // stays the main window unless another one is passed.
    c.request.headers.push_back({"x-novra-chip-frame", std::move(chip)});
    EXPECT_TRUE(table.dispatch(c.request));
    return answer_of(c);
  };
  auto refused = [](const std::string& answer, std::string_view words) {
    return answer.starts_with(R"(err:{"code":"permissionDenied","message":)") &&
           answer.find(words) != std::string::npos;
  };
  const std::string own = R"({"pluginId":"gallery"})";
  const std::string other = R"({"pluginId":"ledger"})";
  // The caller is the main window, which may act for any chip, yet the header narrows it to
  // gallery.
  EXPECT_EQ(framed("caps_data_get", own, "gallery"), R"(ok:"gallery")");
  EXPECT_TRUE(refused(framed("caps_data_get", other, "gallery"), "chip `gallery` may not act for chip `ledger`"));
  EXPECT_TRUE(refused(framed("update_settings", "{}", "gallery"), "not available to chip pages"));
  // Without the header the main page keeps the whole table.
  EXPECT_EQ(call("caps_data_get", other), R"(ok:"ledger")");
  EXPECT_EQ(call("update_settings", "{}"), "ok:null");

  // A malformed chip id, and a chip window naming another chip's frame.
  for (const std::string& bad : std::vector<std::string>{"", "Gallery", "../x", std::string(65, 'a')})
    EXPECT_TRUE(refused(framed("caps_data_get", own, bad), "may not call the program")) << bad;
  const shell::Caller chip_window{"pluginwin-gallery-chip", "novra://localhost", shell::OriginKind::App, ""};
  // A chip window may send the header when it names the chip the window is bound to.
  EXPECT_EQ(framed("caps_data_get", own, "gallery", chip_window), R"(ok:"gallery")");
  // pluginId and the header agree on ledger here, but the window is bound to gallery, and that is
  // what counts.
  EXPECT_TRUE(refused(framed("caps_data_get", other, "ledger", chip_window), "may not call the program"));
  const shell::Caller remote{"main", "null", shell::OriginKind::Remote, ""};
  EXPECT_TRUE(refused(framed("caps_data_get", own, "gallery", remote), "may not call the program"));
}

}  // namespace
}  // namespace novra::app
