// A chip publishing its whole set of notes with caps_knowledge_publish, at
// several sizes: the first publish into an empty index, the same set again
// (nothing changed), the set with one note added, and with one note edited.
// Each with its wall time and what the process wrote (wchar and write_bytes
// from /proc/self/io) beside the size of index.json; the reading of the
// call's docs argument (its JSON text) is timed on its own.
//
//   bench-knowledge-publish [notes...]   default: 1000 10000 100000
// The data root is a scratch folder below $NOVRA_BENCH_DIR (default: the
// system temporary folder), removed at the end.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/guarded.hpp"
#include "novra-core/json_read.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_publish.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "platform/runtime.hpp"
#include "testing/process_io.hpp"

namespace {
namespace fs = std::filesystem;
using namespace novra;
using Clock = std::chrono::steady_clock;

using Io = testing::ProcessWrites;

Io read_io() { return testing::process_writes().value_or(Io{}); }

// A note of about 600 bytes that links to two others; every third is tagged.
knowledge::KnowledgeSource note(std::size_t i, std::size_t count, const std::string& edit = "") {
  knowledge::KnowledgeSource s;
  s.id = fmt::format("note-{}", i);
  s.title = fmt::format("Note {} of the studio's notebook", i);
  s.text = fmt::format(
      "# Shot {0}\n\nThe lighting pass for shot {0} keeps the key light warm and low; the fill comes from the "
      "window side. Textures for the props were baked at 4K and the roughness maps were checked against the "
      "reference sheet.{1}\n\nOpen points: the render farm queue for sequence {2}, the review with the client on "
      "the colour grade, and the hand-off of the final plates to compositing.",
      i, edit, i / 100);
  s.links = std::vector<std::string>{fmt::format("note-{}", (i + 1) % count), fmt::format("note-{}", (i + 7) % count)};
  if (i % 3 == 0) s.tags = std::vector<std::string>{"shot", fmt::format("seq-{}", i / 100)};
  return s;
}

struct Measure {
  double seconds = 0;
  Io written;
};

struct Engine {
  explicit Engine(const fs::path& knowledge) {
    index->value = knowledge::knowledge_store_load(knowledge);
    kb = std::make_unique<knowledge::KnowledgeBase>(knowledge::KnowledgeDeps{
        .index = index,
        .events = nullptr,
        .chip_grants = [](std::string_view) -> std::optional<std::set<std::string>> {
          return std::set<std::string>{"knowledge:doc"};
        },
        .runtime = runtime});
  }
  ~Engine() {
    runtime.shutdown();
    kb.reset();
  }
  Measure publish(const std::vector<knowledge::KnowledgeSource>& docs) {
    const Io before = read_io();
    const auto start = Clock::now();
    auto done = knowledge::knowledge_publish(*kb, "notebook", docs);
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Io after = read_io();
    m.written = {after.wchar - before.wchar, after.write_bytes - before.write_bytes};
    if (!done) {
      std::fprintf(stderr, "publish failed: %s\n", done.error().message.c_str());
      std::exit(1);
    }
    return m;
  }

  std::shared_ptr<core::Guarded<knowledge::KnowledgeIndex>> index = std::make_shared<core::Guarded<knowledge::KnowledgeIndex>>();
  platform::Runtime runtime;
  std::unique_ptr<knowledge::KnowledgeBase> kb;
};

std::string mb(std::uint64_t bytes) { return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1e6); }

void row(const char* what, std::size_t notes, const Measure& m, std::uint64_t index_bytes) {
  std::printf("%-22s %7zu notes  %8.3f s  wrote %s (write_bytes %s) for an index of %s (%.2f times)\n", what, notes,
              m.seconds, mb(m.written.wchar).c_str(), mb(m.written.write_bytes).c_str(), mb(index_bytes).c_str(),
              index_bytes ? static_cast<double>(m.written.wchar) / static_cast<double>(index_bytes) : 0.0);
}

void run(std::size_t count, const fs::path& scratch) {
  const fs::path knowledge = scratch / fmt::format("knowledge-{}", count);
  std::vector<knowledge::KnowledgeSource> docs;
  docs.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) docs.push_back(note(i, count));

  // The call's argument as the command table reads it.
  nlohmann::json args = nlohmann::json::array();
  for (const auto& s : docs) {
    nlohmann::json j{{"id", s.id}, {"title", s.title}, {"text", s.text}, {"links", *s.links}};
    if (s.tags) j["tags"] = *s.tags;
    args.push_back(std::move(j));
  }
  const std::string text = args.dump();
  const auto read_start = Clock::now();
  auto read = core::json::read_text(text, knowledge::read_knowledge_sources);
  const double read_seconds = std::chrono::duration<double>(Clock::now() - read_start).count();
  if (!read || read->size() != count) {
    std::fprintf(stderr, "the docs argument did not read back\n");
    std::exit(1);
  }
  std::printf("%-22s %7zu notes  %8.3f s  (%s of JSON)\n", "read the docs argument", count, read_seconds,
              mb(text.size()).c_str());

  Engine engine(knowledge);
  const Measure first = engine.publish(docs);
  const std::uint64_t index_bytes = fs::file_size(knowledge / "index.json");
  row("first publish", count, first, index_bytes);
  row("same set again", count, engine.publish(docs), index_bytes);
  docs.push_back(note(count, count + 1));
  const Measure added = engine.publish(docs);
  row("one note added", count + 1, added, fs::file_size(knowledge / "index.json"));
  docs[count / 2] = note(count / 2, count, " The grade was approved on Friday.");
  row("one note edited", count + 1, engine.publish(docs), fs::file_size(knowledge / "index.json"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  fs::path parent = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::string pattern = (parent / "novra-knowledge-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch(pattern);
  for (std::size_t count : sizes) run(count, scratch);
  fs::remove_all(scratch);
  return 0;
}
