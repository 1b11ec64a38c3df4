// The Substance commands on the real program, headless, through its command
// channel: a package made by 7z in a vault root, described and cooked with
// the renderer's stand-in at both size classes; superseding, cancelling and
// the time limit of running cooks; eviction of the cook cache at its bound;
// and the places the availability command reports.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/run_process.hpp"
#include "src/substance/tests/process_ended.hpp"
#include "src/tests/headless_program.hpp"
#include "src/tests/installed_chip.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

using novra::testing::read_file;
using novra::testing::write_file;

void install_chip(const fs::path& data, const std::string& id, const json& grants) {
  app::testing::write_installed_chip(data / "plugins", id, {{"grants", grants}});
}

// A package made by 7z; `with_description` false leaves only a readme in it,
// so that describing it takes the renderer's info.
void make_package(const fs::path& to, bool with_description, const fs::path& scratch) {
  // The folder is named after the archive, as in "src-Brick.sbsar", so two packages made in one
  // scratch folder never mix their sources.
  const fs::path src = scratch / ("src-" + to.filename().string());
  if (with_description) {
    write_file(src / "brick.xml",
          R"(<sbsdescription><graphs><graph pkgurl="pkg://brick/Brick" label="Brick"><inputs>)"
          R"(<input identifier="roughness" type="0" default="0.5"><inputgui widget="slider"><guislider min="0" max="1"/></inputgui></input>)"
          R"(</inputs><outputs><output identifier="basecolor"><outputgui label="Base Color"><channels><channel names="baseColor"/></channels></outputgui></output>)"
          R"(<output identifier="normal"><outputgui label="Normal"><channels><channel names="normal"/></channels></outputgui></output>)"
          R"(</outputs></graph></graphs></sbsdescription>)");
  } else {
    write_file(src / "readme.txt", "no description member");
  }
  // 7z runs inside the source folder and gets a bare file name, so the member sits at the root of
  // the archive with no path in front.
  platform::ProcessSpec spec;
  spec.argv = {"7z", "a", "-bd", "-y", "-t7z", "-m0=LZMA2", to.string(), with_description ? "brick.xml" : "readme.txt"};
  spec.working_dir = src;
  auto r = platform::run_process(spec);
  // ASSERT_TRUE returns from the function it stands in without a value, so this helper has to stay
  // void.
  ASSERT_TRUE(r && r->succeeded());
}

// entry_of names cache folders with this hash, so it must give the program's own value bit for
// bit. The xor comes before the multiplication, which wraps at 32 bits. Reading each byte as
// unsigned keeps bytes above 0x7f in a path from being sign-extended. The one-byte input "a" gives
// e40c292c.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

// Cooks may take their time: a minute per call.
class Program : public app::testing::HeadlessProgram {
 public:
  Program(const fs::path& data, std::vector<platform::EnvOverride> env)
      : HeadlessProgram(NOVRA_PROGRAM, data, std::move(env), std::chrono::seconds(60)) {}
  // Strips the three characters "ok:" and parses the rest. On an error answer it records a failure
  // and returns null without ending the test. A command that answers "ok:null" gives the same
  // value, so only the recorded failure tells the two apart.
  json ok(const std::string& command, const json& args) const {
    const std::string got = call(command, args);
    EXPECT_TRUE(got.starts_with("ok:")) << command << ": " << got;
    return got.starts_with("ok:") ? json::parse(got.substr(3)) : json();
  }
};

class SubstanceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    install_chip(data_, "mat", {"substance", "files:library"});
    make_package(library_ / "Brick.sbsar", true, scratch_.path());
    make_package(library_ / "Plain.sbsar", false, scratch_.path());
    program_ = std::make_unique<Program>(
        data_, std::vector<platform::EnvOverride>{{"XDG_RUNTIME_DIR", runtime_.string()},
                                                  {"NOVRA_SBSRENDER", NOVRA_FAKE_SBSRENDER},
                                                  {"FAKE_SBSRENDER_LOG", log_.string()},
                                                  {"FAKE_SBSRENDER_CONTROL", control_.string()},
                                                  {"FAKE_SBSRENDER_PIDS", pids_.string()}});
    const std::string root = program_->ok("caps_files_add_root", {{"pluginId", "mat"}, {"path", library_.string()}})["id"];
    (void)program_->call("caps_files_scan", {{"pluginId", "mat"}, {"rootId", root}});
    // The scan's own answer is dropped, so the listing is polled until both ids are there: 400
    // pauses of 25 ms, or 10 seconds plus the time of the calls. An error answer just means
    // another try.
    for (int i = 0; i < 400 && (brick_.empty() || plain_.empty()); ++i) {
      const std::string list = program_->call("caps_files_list_assets", {{"pluginId", "mat"}, {"query", json::object()}});
      if (list.starts_with("ok:")) find_ids(json::parse(list.substr(3)));
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_FALSE(brick_.empty()) << "the scan never listed the packages";
  }

  // Walks the whole answer, so it does not depend on how the list is nested.
  // {"id":"a7","relPath":"Brick.sbsar"} sets brick_ to "a7"; an object with both keys is not
  // searched further, and plain values end the recursion.
  void find_ids(const json& j) {
    if (j.is_object() && j.contains("id") && j.contains("relPath")) {
      if (j["relPath"] == "Brick.sbsar") brick_ = j["id"];
      if (j["relPath"] == "Plain.sbsar") plain_ = j["id"];
      return;
    }
    if (j.is_structured())
      for (const auto& v : j) find_ids(v);
  }

  std::string cook(const json& req) const { return program_->call("caps_substance_cook", {{"pluginId", "mat"}, {"req", req}}); }
  // The async policy forces a thread of its own; a deferred call would not start before get(), and
  // wait_for_runs would wait in vain. The future's destructor blocks until the cook has answered,
  // so the thread cannot outlive the fixture it uses.
  std::future<std::string> cook_async(json req) const {
    return std::async(std::launch::async, [this, req = std::move(req)] { return cook(req); });
  }
  // Lines of the renderer log that start a run ("render" or "info").
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(log_));
    // Runs are blocks parted by an empty line, and only the first line of a block counts. "info",
    // "x", "", "render", "y" gives info and render.
    bool first = true;
    for (std::string line; std::getline(in, line);) {
      if (first && !line.empty()) out.push_back(line);
      first = line.empty();
    }
    return out;
  }
  // Counts all runs since the test began, ended ones included. It gives up silently after about 5
  // seconds, leaving the failure to the checks that follow.
  void wait_for_runs(std::size_t n) const {
    for (int i = 0; i < 500 && runs().size() < n; ++i) std::this_thread::sleep_for(10ms);
  }
  json brick() const { return {{"assetId", brick_}}; }
  fs::path cache() const { return runtime_ / "novra" / "novra-sbs-cache"; }
  // The name comes from the package's full path, not its content, padded to eight hex digits: a
  // hash of 2a would give "local-0000002a".
  fs::path entry_of(const std::string& name) const {
    return cache() / fmt::format("local-{:08x}", fnv1a32((library_ / name).string()));
  }

  // Declared first because the paths below are built from it, and so destroyed last, after the
  // program that works in it.
  testing::ScratchDir scratch_;
  fs::path data_ = scratch_.path() / "data";
  fs::path library_ = scratch_.path() / "library";
  fs::path runtime_ = scratch_.path() / "runtime";
  fs::path log_ = scratch_.path() / "render.log";
  fs::path control_ = scratch_.path() / "render.control";
  fs::path pids_ = scratch_.path() / "render.pids";
  std::unique_ptr<Program> program_;
  std::string brick_, plain_;
};

// Compared as a whole, so superseding and cancelling must give the same answer. The x in the raw
// string's delimiter is needed because the text itself contains a closing parenthesis followed by
// a quote.
const std::string kCancelled =
    R"x(err:{"code":"busy","message":"sbsrender cook cancelled (superseded or cancelled)","retryable":false})x";

TEST_F(SubstanceEndToEnd, AvailabilityDescribeAndCooksOfBothSizes) {
  auto available = program_->ok("caps_substance_available", {{"pluginId", "mat"}});
  EXPECT_EQ(available["ok"], true);
  // Comparing the dumps also proves that no other place was tried. Keys are sorted in a json
  // object, so their order here does not matter.
  EXPECT_EQ(available["tried"].dump(),
            json::array({{{"source", "NOVRA_SBSRENDER"}, {"path", NOVRA_FAKE_SBSRENDER}, {"found", true}}}).dump());

  auto d = program_->ok("caps_substance_describe", {{"pluginId", "mat"}, {"target", brick()}});
  EXPECT_EQ(d["source"], "xml");
  EXPECT_EQ(d["graphs"][0]["url"], "pkg://brick/Brick");

  const std::string small = cook({{"target", brick()}, {"values", {{"roughness", 0.3}}}});
  ASSERT_TRUE(small.starts_with("ok:")) << small;
  auto s = json::parse(small.substr(3));
  EXPECT_EQ(s["maps"].size(), 2u);
  // No size was asked for, and the map comes back inline at 512 pixels. With sizeLog2 12 below it
  // is 2^12 = 4096 pixels wide and comes as a file path instead.
  EXPECT_EQ(s["maps"][0]["width"], 512);
  EXPECT_TRUE(s["maps"][0].contains("pngB64"));

  auto l = program_->ok("caps_substance_cook", {{"pluginId", "mat"}, {"req", {{"target", brick()}, {"sizeLog2", 12}}}});
  ASSERT_EQ(l["maps"].size(), 2u);
  EXPECT_EQ(l["maps"][1]["width"], 4096);
  const fs::path file = l["maps"][1]["path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(file));
  // Three steps up from the map: the cook's folder, "cooks", then the package's entry.
  EXPECT_EQ(file.parent_path().parent_path().parent_path(), entry_of("Brick.sbsar"));
}

TEST_F(SubstanceEndToEnd, ASecondCookOfTheSameInputsTakesTheDescriptionFromTheCache) {
  // The plain package has no description of its own, so a missing cache would show as a second
  // "info" in the log. The render itself is expected to run both times.
  const json req = {{"target", {{"assetId", plain_}}}, {"outputs", {"basecolor"}}};
  ASSERT_TRUE(cook(req).starts_with("ok:"));
  ASSERT_TRUE(cook(req).starts_with("ok:"));
  EXPECT_EQ(runs(), (std::vector<std::string>{"info", "render", "render"}));
}

TEST_F(SubstanceEndToEnd, SupersedeCancelAndTimeLimit) {
  write_file(control_, "sleep 30000");
  auto first = cook_async({{"target", brick()}, {"requestId", "mat:1"}});
  // The first cook must be running before the second is sent, or there would be nothing to
  // supersede.
  wait_for_runs(1);
  auto second = cook_async({{"target", brick()}, {"requestId", "mat:2"}});
  EXPECT_EQ(first.get(), kCancelled) << "a newer cook of the group supersedes the running one";
  wait_for_runs(2);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(program_->call("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", "mat:2"}}), "ok:null");
  EXPECT_EQ(second.get(), kCancelled);
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("cancel to answer through the channel: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 20s) << "the renderer ran to its end";

  // The control file still holds the sleep, so this cook can only end by its time limit.
  EXPECT_EQ(cook({{"target", brick()}, {"timeoutMs", 1000}}),
            R"(err:{"code":"internal","message":"sbsrender timed out after 1000 ms","retryable":false})");
  // Every process the stand-in started, its own child included, is gone.
  std::istringstream pids(read_file(pids_));
  int n = 0;
  for (pid_t pid; pids >> pid; ++n)
    EXPECT_TRUE(app::substance::testing::process_ended(pid)) << "pid " << pid << " still runs";
  EXPECT_EQ(n, 6);
}

TEST_F(SubstanceEndToEnd, EvictionAtTheBoundRemovesTheOldestUnusedEntriesOnly) {
  auto old_entry = [](const fs::path& p, std::uint64_t size, int used_at) {
    fs::create_directories(p / "cooks" / "1");
    { std::ofstream((p / "cooks" / "1" / "map.png").string()); }
    // The file must exist and be closed before it is resized. Growing it this way gives the size
    // without writing the data.
    fs::resize_file(p / "cooks" / "1" / "map.png", size);
    { std::ofstream((p / ".used").string()); }
    // Set after the file is made, since creating it stamps the present time. The values are
    // seconds after 1970, so these entries are older than any real one.
    const timespec times[2] = {{used_at, 0}, {used_at, 0}};
    ::utimensat(AT_FDCWD, (p / ".used").c_str(), times, 0);
  };
  constexpr std::uint64_t kGiB = 1u << 30;
  // The plain package's entry is the oldest, but a cook of it is running.
  old_entry(entry_of("Plain.sbsar"), kGiB, 100);
  // With the plain entry the four hold 3.5 GiB. Removing this one leaves 2.5 GiB, which the test
  // expects to be still too much; removing the next leaves 1.5 GiB, and the newest stays.
  old_entry(cache() / "local-00000002", kGiB, 200);
  old_entry(cache() / "local-00000003", kGiB, 300);
  old_entry(cache() / "local-00000004", kGiB / 2, 400);
  write_file(control_, "sleep 30000");
  auto running = cook_async({{"target", {{"assetId", plain_}}}, {"sizeLog2", 12}, {"requestId", "plain:1"}});
  wait_for_runs(2);  // its info, then its render
  // Cleared only once the plain render is in the log, so that one keeps sleeping while the next
  // cook finishes quickly.
  write_file(control_, "");
  // Carries no request id and so leaves "plain:1" running. This is the cook whose result pushes
  // the old entries out.
  auto done = program_->ok("caps_substance_cook", {{"pluginId", "mat"}, {"req", {{"target", brick()}, {"sizeLog2", 12}}}});
  EXPECT_TRUE(fs::exists(entry_of("Plain.sbsar"))) << "in use by a running cook";
  EXPECT_FALSE(fs::exists(cache() / "local-00000002"));
  EXPECT_FALSE(fs::exists(cache() / "local-00000003"));
  EXPECT_TRUE(fs::exists(cache() / "local-00000004"));
  EXPECT_TRUE(fs::is_regular_file(done["maps"][0]["path"].get<std::string>()));
  EXPECT_EQ(program_->call("caps_substance_cancel", {{"pluginId", "mat"}, {"requestId", "plain:1"}}), "ok:null");
  // The cancelled answer also proves that the plain cook was still running when its entry was
  // spared.
  EXPECT_EQ(running.get(), kCancelled);
}

}  // namespace
}  // namespace novra
