#include "src/substance/substance_commands.hpp"

#include <fcntl.h>
#include <signal.h>

#include <future>

#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-substance/cook_cache.hpp"
#include "src/substance/command_sources.hpp"
#include "novra-substance/substance_state.hpp"
#include "src/substance/tests/process_ended.hpp"
#include "src/substance/tests/substance_fixture.hpp"

namespace novra::app::substance {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string err(const std::string& code, const std::string& message, bool retryable = false) {
  return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
}

// The target used by most tests; it resolves to Brick.SBSAR under root_, the path the recorded
// runs show.
json brick() { return {{"assetId", "pv1:brick"}}; }

class SubstanceCommands : public testing::SubstanceFixture {
 protected:
  // Returns the raw answer, so it suits refusals; cooked() is for cooks that must succeed.
  std::string cook(json req) { return run("caps_substance_cook", {{"pluginId", "mat"}, {"req", std::move(req)}}); }
  json cooked(json req) {
    const std::string got = cook(std::move(req));
    EXPECT_TRUE(got.starts_with("ok:")) << got;
    // A failed cook is reported above and gives null json. Looking up "maps" in that gives an
    // empty value of size 0, so a size check in the test stops it there.
    return got.starts_with("ok:") ? json::parse(got.substr(3)) : json();
  }
  // A cook on its own thread, for the ones that run while others start.
  std::future<std::string> cook_async(json req) {
    // The async policy is needed: a deferred call would not start until get(), and a wait for its
    // renderer would be in vain. The future's destructor also waits for the cook, so a test can't
    // end while one still uses the fixture.
    return std::async(std::launch::async, [this, req = std::move(req)] { return cook(req); });
  }
};

TEST_F(SubstanceCommands, DescribesAPackageMadeBy7z) {
  // The raw text is searched because parsing into json sorts the keys and would hide a changed
  // order.
  const std::string text = run("caps_substance_describe", {{"pluginId", "mat"}, {"target", brick()}});
  // Keys in the answer's own order.
  for (const char* part :
       {R"({"id":"roughness","label":"Roughness","group":"Surface","type":"float","widget":"slider",)"
        R"("default":0.5,"min":0.0,"max":1.0,"step":0.01})",
        R"({"id":"basecolor","usage":"basecolor","label":"Base Color"})",
        R"("presets":[{"label":"Weathered","values":{"roughness":0.9}}]})", R"(],"engine":null,"maxSizeLog2":13,"source":"xml"})"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The same answer is parsed here for the values and counts, where key order doesn't matter.
  auto d = ok("caps_substance_describe", {{"pluginId", "mat"}, {"target", brick()}});
  EXPECT_EQ(d["source"], "xml");
  EXPECT_TRUE(d["engine"].is_null());
  EXPECT_EQ(d["maxSizeLog2"], 13);
  ASSERT_EQ(d["graphs"].size(), 1u);
  const json& g = d["graphs"][0];
  EXPECT_EQ(g["url"], "pkg://brick/Brick");
  EXPECT_EQ(g["label"], "Brick");
  EXPECT_EQ(g["inputs"].size(), 3u);
  EXPECT_EQ(g["outputs"].size(), 3u);
  EXPECT_TRUE(renders().empty()) << "the package's own description needs no renderer";
}

TEST_F(SubstanceCommands, DescribeFallsBackToTheRenderersInfo) {
  // The package is replaced by one without a description, which forces the lookup to the
  // renderer's info call.
  make_package(root_ / "Brick.SBSAR", {{"readme.txt", "no description inside"}});
  // The expected answer traces these lines: the label Brick is the last part of the URL, INTEGER2
  // becomes int2 with default [0,0], and baseColor becomes basecolor. The BOOL input is left out,
  // and the output without a usage takes it from its id, normal.
  novra::testing::write_file(dir_ / "info.txt", "GRAPH-URL pkg://a/Brick\nINPUT roughness FLOAT1\nINPUT tiling INTEGER2\n"
                                                "INPUT img IMAGE\nINPUT b BOOL\nOUTPUT basecolor_out baseColor\n"
                                                "OUTPUT normal\nPRESET Weathered\n");
  novra::testing::ScopedEnv info("FAKE_SBSRENDER_INFO", (dir_ / "info.txt").c_str());
  const std::string d = run("caps_substance_describe", {{"pluginId", "mat"}, {"target", brick()}});
  EXPECT_EQ(d,
            "ok:{\"graphs\":"
            R"([{"url":"pkg://a/Brick","label":"Brick","inputs":[)"
            R"({"id":"roughness","label":"roughness","group":"","type":"float","default":0.0},)"
            R"({"id":"tiling","label":"tiling","group":"","type":"int2","default":[0,0]},)"
            R"({"id":"img","label":"img","group":"","type":"image","default":""}],)"
            R"("outputs":[{"id":"basecolor_out","usage":"basecolor","label":"basecolor_out"},)"
            R"({"id":"normal","usage":"normal","label":"normal"}],"presets":[{"label":"Weathered","values":{}}]}],)"
            R"("engine":null,"maxSizeLog2":13,"source":"sbsrender"})");
  // Info calls are recorded like renders, so this one run is the whole cost of the fallback.
  ASSERT_EQ(renders().size(), 1u);
  EXPECT_EQ(renders()[0], (std::vector<std::string>{"info", "--input", (root_ / "Brick.SBSAR").string()}));
}

TEST_F(SubstanceCommands, SmallCookAnswersInlineAndLeavesNothing) {
  auto r = cooked({{"target", brick()}, {"values", {{"roughness", 0.25}, {"tiling", {2, 3}}}}, {"seed", 7}});
  EXPECT_FALSE(r.contains("requestId"));
  // No size was asked for, so the default 9 applies and the maps are 2^9 = 512 pixels wide.
  EXPECT_EQ(r["sizeLog2"], 9);
  EXPECT_EQ(r["cached"], false);
  ASSERT_EQ(r["maps"].size(), 2u);
  // Without an outputs list the cook gives basecolor and normal, in this order, though the graph
  // has a third output.
  for (const auto& [i, usage] : {std::pair{0, "basecolor"}, std::pair{1, "normal"}}) {
    const json& m = r["maps"][i];
    EXPECT_EQ(m["usage"], usage);
    EXPECT_EQ(m["width"], 512);
    EXPECT_EQ(m["height"], 512);
    EXPECT_FALSE(m.contains("path"));
    auto png = core::base64_decode(m["pngB64"].get<std::string>());
    ASSERT_TRUE(png.has_value());
    // The hex escape ends at P, which is no hex digit, so this is the byte 0x89 followed by PNG,
    // the start of a PNG file.
    EXPECT_TRUE(png->starts_with("\x89PNG"));
  }
  ASSERT_EQ(renders().size(), 1u);
  // The list is kept in a variable because args below refers into it.
  const auto runs = renders();
  const auto& args = runs[0];
  // The output folder's name differs per run, so it is read back from the arguments. Counting from
  // the end: --no-report is 1, png 2, --output-format 3, the name pattern 4, --output-name 5 and
  // the folder 6.
  const fs::path out = args[args.size() - 6];
  EXPECT_EQ(args, (std::vector<std::string>{"render", "--input", (root_ / "Brick.SBSAR").string(), "--input-graph",
                                            "pkg://brick/Brick", "--set-value", "roughness@0.25", "--set-value",
                                            "tiling@2,3", "--set-value", "$outputsize@9,9", "--set-value",
                                            "$randomseed@7", "--input-graph-output", "basecolor",
                                            "--input-graph-output", "normal", "--output-path", out.string(),
                                            "--output-name", "{outputNodeName}", "--output-format", "png",
                                            "--no-report"}));
  EXPECT_EQ(out.parent_path(), temp_root());
  EXPECT_TRUE(out.filename().string().starts_with("novra-sbs-cook-"));
  // The maps were already read into the answer, so the work folder must be gone by now.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SubstanceCommands, LargeCookLeavesItsMapsInTheEntryAndOpensOnlyThatFolder) {
  // Both spellings mean the basecolor usage, so they give one map, not two. Size 12 is 2^12 = 4096
  // pixels, and at that size the answer carries a path instead of the image.
  auto r = cooked({{"target", brick()}, {"sizeLog2", 12}, {"outputs", {"BaseColor", "base_color"}}});
  ASSERT_EQ(r["maps"].size(), 1u);
  const json& m = r["maps"][0];
  EXPECT_EQ(m["width"], 4096);
  EXPECT_FALSE(m.contains("pngB64"));
  const fs::path file = m["path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(file));
  const fs::path entry = cache() / sbs_local_entry_name(root_ / "Brick.SBSAR");
  EXPECT_EQ(file.parent_path().parent_path(), entry / "cooks");
  EXPECT_TRUE(fs::exists(entry / ".used"));
  // Exactly one folder is allowed, that of this cook; the rest of the entry stays closed.
  EXPECT_EQ(notes(), (std::vector<std::string>{"allow " + file.parent_path().string()}));
}

TEST_F(SubstanceCommands, ASecondCookOfTheSameInputsRendersAgain) {
  const json req = {{"target", brick()}, {"values", {{"roughness", 0.5}}}};
  auto first = cooked(req);
  auto second = cooked(req);
  // The maps are equal although the second came from a new run: a small cook leaves nothing behind
  // to reuse.
  EXPECT_EQ(first["maps"], second["maps"]);
  EXPECT_EQ(renders().size(), 2u);
}

TEST_F(SubstanceCommands, RequestsAreCheckedBeforeTheRendererStarts) {
  // An empty answer marks a request that must be accepted; the others must give exactly this text.
  struct Case {
    json req;
    std::string answer;
  } cases[] = {
      {{{"target", brick()}, {"graph", "pkg://other"}}, err("invalidArgument", "unknown graph pkg://other")},
      {{{"target", brick()}, {"sizeLog2", 4}}, err("invalidArgument", "sizeLog2 must be 5..=13")},
      {{{"target", brick()}, {"sizeLog2", 14}}, err("invalidArgument", "sizeLog2 must be 5..=13")},
      {{{"target", brick()}, {"preset", "Fresh"}}, err("invalidArgument", "unknown preset 'Fresh'")},
      {{{"target", brick()}, {"values", {{"colour", 1}}}}, err("invalidArgument", "unknown input 'colour'")},
      {{{"target", brick()}, {"values", {{"$randomseed", 1}}}},
       err("invalidArgument", "$randomseed: set it through sizeLog2 / seed")},
      {{{"target", brick()}, {"values", {{"roughness", 2}}}},
       err("invalidArgument", "roughness: 2 is outside Some(0.0)..Some(1.0)")},
      {{{"target", brick()}, {"values", {{"roughness", 1.0000005}}}}, ""},
      {{{"target", brick()}, {"values", {{"tiling", {1}}}}}, err("invalidArgument", "tiling: expected 2 numbers, got 1")},
      {{{"target", brick()}, {"values", {{"tiling", {1, 2.5}}}}}, err("invalidArgument", "tiling: expected an integer")},
      {{{"target", brick()}, {"values", {{"tiling", {1, "2"}}}}}, err("invalidArgument", "tiling: expected a finite number")},
      {{{"target", brick()}, {"seed", -1}}, err("invalidArgument", "seed must be 0..=2147483647")},
      {{{"target", brick()}, {"seed", 2147483648LL}}, err("invalidArgument", "seed must be 0..=2147483647")},
      {{{"target", brick()}, {"outputs", json::array()}}, err("invalidArgument", "outputs must name at least one usage")},
      {{{"target", brick()}, {"outputs", {"Albedo"}}}, err("invalidArgument", "the graph has no 'Albedo' output")},
      {{{"target", {{"assetId", "pv1:wood"}}}}, err("invalidArgument", "asset pv1:wood is not a .sbsar")},
      {{{"target", brick()}, {"requestId", "has space"}},
       err("invalidArgument", "requestId must be 1-128 chars of [A-Za-z0-9_.:-]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    // Recorded runs add up over the cases, so each case is measured against the count before it.
    const std::size_t before = renders().size();
    const std::string got = cook(c.req);
    // This is the roughness of 1.0000005: a hair above the maximum of 1.0 is tolerated, while 2 is
    // refused.
    if (c.answer.empty()) {
      EXPECT_TRUE(got.starts_with("ok:")) << got;
      EXPECT_EQ(renders().size(), before + 1);
    } else {
      EXPECT_EQ(got, c.answer);
      // An unchanged count proves that the refusal came before the renderer was started.
      EXPECT_EQ(renders().size(), before);
    }
  }
}

TEST_F(SubstanceCommands, ArgumentsAndGate) {
  const std::string no_target = cook({{"graph", "x"}});
  EXPECT_NE(no_target.find("missing field `target`"), std::string::npos) << no_target;
  // A collection without a fileId fits no form of target, so it fails while being read.
  EXPECT_NE(run("caps_substance_describe", {{"pluginId", "mat"}, {"target", {{"coll", "x"}}}})
                .find("data did not match any variant of untagged enum SbsTarget"),
            std::string::npos);
  EXPECT_EQ(run("caps_substance_describe", {{"pluginId", "plain"}, {"target", brick()}}),
            err("permissionDenied", "plugin 'plain' did not declare the 'substance' capability"));
  // With both fields the target is well formed, and the request gets as far as the missing
  // session.
  EXPECT_EQ(run("caps_substance_describe", {{"pluginId", "mat"}, {"target", {{"coll", "c"}, {"fileId", "f"}}}}),
            err("invalidState", "not signed in to a team server", true));
  EXPECT_EQ(run("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", std::string(129, 'a')}}),
            err("invalidArgument", "requestId must be 1-128 chars of [A-Za-z0-9_.:-]"));
  // 128 characters is the longest id allowed, 129 is refused above. Cancelling an id that no cook
  // is using is not an error.
  EXPECT_EQ(run("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", std::string(128, 'a')}}), "ok:null");
}

// The group is the part of requestId before the colon: mat:1 and mat:2 share one, other:1 in the
// next test has its own.
TEST_F(SubstanceCommands, ANewerCookOfTheGroupSupersedesARunningOne) {
  control("sleep 20000");
  auto first = cook_async({{"target", brick()}, {"requestId", "mat:1"}});
  // The first renderer must be running before the control is cleared, or it could read the new
  // setting and finish at once.
  wait_for_renders(1);
  control("");
  const auto start = std::chrono::steady_clock::now();
  auto second = cooked({{"target", brick()}, {"requestId", "mat:2"}});
  EXPECT_EQ(second["requestId"], "mat:2");
  EXPECT_EQ(first.get(), err("busy", "sbsrender cook cancelled (superseded or cancelled)"));
  // The first renderer would sleep 20 seconds, so an answer within 10 means it was stopped, not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the first renderer ran on";
}

TEST_F(SubstanceCommands, CancelStopsOnlyThatRequestsCook) {
  control("sleep 20000");
  auto target = cook_async({{"target", brick()}, {"requestId", "mat:1"}});
  auto other = cook_async({{"target", brick()}, {"requestId", "other:1"}});
  // Both cooks must have reached their renderers, so that the cancel meets two running ones.
  wait_for_renders(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", "mat:1"}}), "ok:null");
  EXPECT_EQ(target.get(), err("busy", "sbsrender cook cancelled (superseded or cancelled)"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 10s);
  std::printf("cancel to answer: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // A timeout here is the good result: the future isn't ready, so the other cook is still running.
  EXPECT_EQ(other.wait_for(200ms), std::future_status::timeout) << "another group's cook was cancelled";
  // Ends the second cook as well, as the test would otherwise wait out its 20 second sleep.
  EXPECT_EQ(run("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", "other:1"}}), "ok:null");
  EXPECT_TRUE(other.get().starts_with(R"(err:{"code":"busy")"));
}

TEST_F(SubstanceCommands, ARendererPastTheTimeLimitIsKilledWithItsGroup) {
  // The stand-in starts a child of its own in its process group; both go.
  novra::testing::ScopedEnv pids("FAKE_SBSRENDER_PIDS", (dir_ / "pids").c_str());
  control("sleep 30000");
  // The limit of 1 ms is raised to the minimum of 1000 ms, as the message shows; the renderer's 30
  // second sleep is well past both.
  EXPECT_EQ(cook({{"target", brick()}, {"timeoutMs", 1}}), err("internal", "sbsrender timed out after 1000 ms"));
  ASSERT_EQ(renders().size(), 1u);
  const auto runs = renders();
  const auto& args = runs[0];
  EXPECT_FALSE(fs::exists(args[args.size() - 6])) << "the work folder stays behind";
  std::ifstream in(dir_ / "pids");
  int n = 0;
  // A killed process may take a moment to go or stay as a zombie, so process_ended() polls instead
  // of looking once.
  for (pid_t pid; in >> pid; ++n) EXPECT_TRUE(testing::process_ended(pid)) << "pid " << pid << " still runs";
  // The two are the renderer and its child. Without this count an empty or missing pid file would
  // pass the loop unchecked.
  EXPECT_EQ(n, 2);
}

TEST_F(SubstanceCommands, RendererFailuresAndOddOutput) {
  // The number is the exit code; the spaces around the text must not show up in the message.
  control("fail 3   the graph could not be loaded  ");
  EXPECT_EQ(cook({{"target", brick()}}), err("internal", "sbsrender failed: the graph could not be loaded"));
  // Output that can't be read as an image doesn't fail the cook: the map is returned with its size
  // as 0 by 0.
  control("garbage");
  auto r = cooked({{"target", brick()}});
  EXPECT_EQ(r["maps"][0]["width"], 0);
  EXPECT_EQ(r["maps"][0]["height"], 0);
  control("none");
  EXPECT_EQ(cook({{"target", brick()}}), err("internal", "sbsrender produced no maps"));
}

TEST_F(SubstanceCommands, UnsafeOutputIdsAreRefused) {
  // The renderer names its files after the output node, so an id with separators, parent steps or
  // a leading dot could put a map outside the work folder or hide it.
  for (const char* id : {"../escape", "a/b", "..", ".hidden", "a\\\\b", "tab\\there"}) {
    SCOPED_TRACE(id);
    const std::string xml = std::string(R"(<sbsdescription><graphs><graph pkgurl="pkg://g"><outputs><output identifier=")") +
                            id + R"("/></outputs></graph></graphs></sbsdescription>)";
    // The package is rewritten at the same path in each round, so each cook has to read the new
    // description.
    make_package(root_ / "Brick.SBSAR", {{"d.xml", xml}});
    const std::string got = cook({{"target", brick()}});
    EXPECT_TRUE(got.starts_with(R"(err:{"code":"invalidArgument","message":"output id ')")) << got;
  }
  // Checked after the loop, so it covers all six ids at once.
  EXPECT_TRUE(renders().empty());
}

TEST_F(SubstanceCommands, EvictionAtTheBoundTakesTheOldestUnusedEntriesOnly) {
  auto sparse = [](const fs::path& p, std::uint64_t size, int used_at) {
    fs::create_directories(p / "cooks" / "1");
    { std::ofstream((p / "cooks" / "1" / "map.png").string()); }
    fs::resize_file(p / "cooks" / "1" / "map.png", size);
    { std::ofstream((p / ".used").string()); }
    // Sets access and modification time to used_at seconds after the epoch: 100, 200 and 300 make
    // entry 1 the oldest, and all three are far older than the new cook's entry.
    const timespec times[2] = {{used_at, 0}, {used_at, 0}};
    ::utimensat(AT_FDCWD, (p / ".used").c_str(), times, 0);
  };
  constexpr std::uint64_t kGiB = 1u << 30;
  sparse(cache() / "local-00000001", kGiB, 100);
  sparse(cache() / "local-00000002", kGiB, 200);
  // The three add up to 3 GiB less 16 MiB. Once entry 2 is gone, 2 GiB less 16 MiB remain beside
  // the new cook's maps, and entry 3 must survive that.
  sparse(cache() / "local-00000003", kGiB - (16u << 20), 300);
  // A cook of another package holds the oldest entry while this one ends.
  SubstanceState& state = *managed_.get_or_manage<SubstanceState>();
  SbsEntriesInUse::Hold running(state.entries, cache() / "local-00000001");
  // Size 12 makes the cook store its maps in the cache, which adds to the total; a small cook
  // would leave no maps there.
  cooked({{"target", brick()}, {"sizeLog2", 12}});
  EXPECT_TRUE(fs::exists(cache() / "local-00000001")) << "in use by a running cook";
  // Entry 1 is older but held, so the next oldest goes in its place.
  EXPECT_FALSE(fs::exists(cache() / "local-00000002"));
  EXPECT_TRUE(fs::exists(cache() / "local-00000003"));
  EXPECT_TRUE(fs::exists(cache() / sbs_local_entry_name(root_ / "Brick.SBSAR")));
}

TEST_F(SubstanceCommands, AvailabilityReportsEachPlaceTried) {
  auto found = ok("caps_substance_available", {{"pluginId", "mat"}});
  // The search stops at the first hit, so the variable is the one place listed.
  EXPECT_EQ(found.dump(), json({{"ok", true},
                                {"path", NOVRA_FAKE_SBSRENDER},
                                {"tried", {{{"source", "NOVRA_SBSRENDER"}, {"path", NOVRA_FAKE_SBSRENDER}, {"found", true}}}}})
                              .dump());

  const fs::path bin = folder("bin");
  fs::copy_file(NOVRA_FAKE_SBSRENDER, bin / "sbsrender");
  // The variable must point at a missing file, or the search would end there and never reach PATH.
  novra::testing::ScopedEnv missing("NOVRA_SBSRENDER", (dir_ / "nothing-here").c_str());
  novra::testing::ScopedEnv path("PATH", ("relative:" + (dir_ / "empty").string() + ":" + bin.string()).c_str());
  auto on_path = ok("caps_substance_available", {{"pluginId", "mat"}});
  EXPECT_EQ(on_path["path"], (bin / "sbsrender").string());
  std::vector<std::string> sources, paths;
  for (const auto& t : on_path["tried"]) {
    sources.push_back(t["source"]);
    paths.push_back(t["path"]);
  }
  // One row for the variable, five install folders and two from PATH. The relative PATH part has
  // no row because it is skipped, and the empty folder is listed before bin.
  EXPECT_EQ(sources, (std::vector<std::string>{"NOVRA_SBSRENDER", "install folder", "install folder", "install folder",
                                               "install folder", "install folder", "PATH", "PATH"}));
  EXPECT_EQ(paths.front(), (dir_ / "nothing-here").string());
  EXPECT_EQ(paths.back(), (bin / "sbsrender").string());

  novra::testing::ScopedEnv none("PATH", (dir_ / "empty").c_str());
  // The variable still points nowhere and PATH now leads to the empty folder. Finding nothing is a
  // normal answer, so the text starts with "ok:" while the ok field inside is false.
  EXPECT_TRUE(run("caps_substance_available", {{"pluginId", "mat"}}).starts_with(R"(ok:{"ok":false,"path":null,)"));
  EXPECT_EQ(run("caps_substance_available", {{"pluginId", "plain"}}),
            err("permissionDenied", "plugin 'plain' did not declare the 'substance' capability"));
}

}  // namespace
}  // namespace novra::app::substance
