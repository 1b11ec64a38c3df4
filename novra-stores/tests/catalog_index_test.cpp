/*
 * Tests a catalog store's index files and its list of roots against real files in a scratch
 * folder. The store also keeps index lists in memory, so the tests look at both sides: the exact
 * bytes on disk and what a read returns when the file has changed, failed to be written or gone.
 * The later tests remove roots and load roots.json, damaged lists included. Each test gets a new
 * fixture, so no store or cache carries over.
 */
#include "novra-stores/catalog_index.hpp"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-stores/vault_roots.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;

// The text stops before the closing brace, so a case can append further members or end the object
// itself.
const std::string kEntry =
    R"({"id":"i","relPath":"a.png","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"image","ext":"png","thumbState":"ready")";

// Members not set here keep their defaults, which WritesExactTextAndCaches spells out: zero size
// and time, hydrated, image and pending.
IndexEntry entry(std::string id) {
  IndexEntry e;
  e.id = std::move(id);
  e.relPath = "a/b.png";
  e.ext = "png";
  return e;
}

struct IndexFixture : ::testing::Test {
  ScratchDir tmp;
  CatalogStore store;
  IndexFixture() {
    store.dir = tmp.path();
    store.roots.push_back(VaultRoot{"r1", "/x", "content", 1, std::nullopt});
  }
  // Built by hand instead of with index_file_path, so the tests also check where the store puts
  // its files.
  std::filesystem::path file(const std::string& id) { return tmp / ("index/" + id + ".json"); }
};

TEST_F(IndexFixture, ReadsFilesByTheirContent) {
  // An unknown member and a null width are accepted. An empty or blank file counts as damaged,
  // unlike a missing one or an empty list. One bad entry sets the whole file aside: the last two
  // rows lack thumbState and spell the kind with a capital.
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::size_t entries;
    bool quarantined;
  } cases[] = {
      {std::nullopt, 0, false},
      {"[]", 0, false},
      {" [" + kEntry + "}] \n", 1, false},
      {"[" + kEntry + R"(,"newerMember":{"x":[1]},"width":null}])", 1, false},
      {"", 0, true},
      {"  \n", 0, true},
      {"[" + kEntry + "}] x", 0, true},
      {R"([{"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"image","ext":"png"}])", 0, true},
      {R"([{"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"Image","ext":"png","thumbState":"ready"}])", 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own id, since a list cached under a shared one would answer for the next
    // case.
    std::string id = "root" + std::to_string(n++);
    if (c.content) testing::write_file(file(id), *c.content);
    const auto& got = read_index_entries(store, id);
    EXPECT_EQ(got.size(), c.entries) << id;
    // += extends the file name without a separator, so the fifth case looks for
    // root4.json.corrupt.
    EXPECT_EQ(std::filesystem::exists(file(id) += ".corrupt"), c.quarantined) << id;
    if (!c.content) {
      EXPECT_FALSE(std::filesystem::exists(file(id)));
    }
    // The second read is served from memory: the file does not matter any more.
    testing::write_file(file(id), "[" + kEntry + "}," + kEntry + "}]");
    // The file now holds two entries, a count no case expects, so a read from disk would show.
    EXPECT_EQ(read_index_entries(store, id).size(), c.entries) << id;
  }
}

TEST_F(IndexFixture, WritesExactTextAndCaches) {
  ASSERT_TRUE(write_index_entries(store, "r1", {}));
  EXPECT_EQ(testing::read_file(file("r1")), "[]");
  ASSERT_TRUE(write_index_entries(store, "r1", {entry("x")}));
  EXPECT_EQ(testing::read_file(file("r1")),
            "[\n  {\n    \"id\": \"x\",\n    \"relPath\": \"a/b.png\",\n    \"sizeBytes\": 0,\n    \"mtimeMs\": 0,\n"
            "    \"hydration\": \"hydrated\",\n    \"kind\": \"image\",\n    \"ext\": \"png\",\n"
            "    \"thumbState\": \"pending\"\n  }\n]");
  // A second store starts with an empty cache, so its list has to come from the file. It has no
  // roots either; "r1" passes as a plain name.
  CatalogStore fresh;
  fresh.dir = store.dir;
  EXPECT_EQ(read_index_entries(fresh, "r1"), std::vector<IndexEntry>{entry("x")});
}

TEST_F(IndexFixture, FailedWriteKeepsTheNewListInMemory) {
  ASSERT_TRUE(write_index_entries(store, "r1", {entry("old")}));
  // A plain file where the folder belongs makes the write fail for every user, while permission
  // bits would not stop root.
  std::filesystem::remove_all(tmp / "index");
  testing::write_file(tmp / "index", "a file where the folder should be");
  auto failed = write_index_entries(store, "r1", {entry("new")});
  ASSERT_FALSE(failed);
  // Only the start is compared, because the rest is the system's own message.
  EXPECT_TRUE(store_error_display(failed.error()).starts_with("io error at " + file("r1").string()));
  EXPECT_EQ(read_index_entries(store, "r1"), std::vector<IndexEntry>{entry("new")});
}

TEST_F(IndexFixture, RootIdsAreJoinedOnlyWhenSafe) {
  // Dots are fine inside a name, but "." and ".." are refused. The last two rows mark the length
  // limit: 129 characters fail and 128 pass.
  struct Case {
    std::string id;
    bool joined;
  } cases[] = {{"r1", true},        {"2f1c8a4e-1b2c-4d5e-8f90-0123456789ab", true}, {"a.b_c-D", true},
               {"..", false},        {".", false}, {"", false}, {"../../etc/passwd", false}, {"a/b", false},
               {"a\\b", false},      {std::string(129, 'a'), false}, {std::string(128, 'a'), true}};
  for (const Case& c : cases) EXPECT_EQ(index_file_path(store, c.id).has_value(), c.joined) << c.id;
  // A known root's id is joined even when it is not a plain name.
  store.roots.push_back(VaultRoot{"odd id", "/y", "content", 1, std::nullopt});
  EXPECT_TRUE(index_file_path(store, "odd id"));

  // This is where index/../secret.json leads. Were the id joined, the read would return an entry
  // and the write would replace the text with an empty list.
  testing::write_file(tmp / "secret.json", "[" + kEntry + "}]");
  EXPECT_TRUE(read_index_entries(store, "../secret").empty());
  EXPECT_FALSE(write_index_entries(store, "../secret", {}));
  EXPECT_EQ(testing::read_file(tmp / "secret.json"), "[" + kEntry + "}]");
}

TEST_F(IndexFixture, RemovingRoots) {
  store.roots.push_back(VaultRoot{"r2", "/y", "library", 5, std::string("lib")});
  // The fixture already holds an "r1", so the list now has three roots, two of them with the same
  // id.
  store.roots.push_back(VaultRoot{"r1", "/z", "content", 6, std::nullopt});
  ASSERT_TRUE(write_index_entries(store, "r1", {entry("x")}));
  auto missing = remove_vault_root(store, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(store_error_display(missing.error()), "no root with id nope");
  EXPECT_EQ(store.roots.size(), 3u);

  ASSERT_TRUE(remove_vault_root(store, "r1"));  // both roots with the id
  ASSERT_EQ(store.roots.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file("r1")));
  EXPECT_EQ(store.index_cache.count("r1"), 0u);
  EXPECT_EQ(testing::read_file(tmp / "roots.json"),
            "[\n  {\n    \"id\": \"r2\",\n    \"path\": \"/y\",\n    \"kind\": \"library\",\n    \"addedAtMs\": 5,\n"
            "    \"libraryId\": \"lib\"\n  }\n]");
  // Removing the last root leaves a file with an empty list, not a missing file.
  ASSERT_TRUE(remove_vault_root(store, "r2"));
  EXPECT_EQ(testing::read_file(tmp / "roots.json"), "[]");
}

// The id may point into the very root it removes, as a caller holding
// `roots.at(0).id` does; ids as long as real ones live outside the string.
TEST_F(IndexFixture, RemovingARootByItsOwnId) {
  const std::string first = "2f1c8a4e-1b2c-4d5e-8f90-0123456789ab";
  const std::string second = "7d3e9b1a-5c6f-4a8b-9c0d-fedcba987654";
  store.roots.clear();
  store.roots.push_back(VaultRoot{first, "/x", "content", 1, std::nullopt});
  store.roots.push_back(VaultRoot{second, "/y", "content", 2, std::nullopt});
  ASSERT_TRUE(write_index_entries(store, first, {entry("x")}));
  ASSERT_TRUE(write_index_entries(store, second, {entry("y")}));
  // Erasing the first root moves the second into its place. An id read through this reference
  // after that would no longer name the first root, and the wrong cache entry and index file could
  // go; the checks below tell the two apart.
  ASSERT_TRUE(remove_vault_root(store, store.roots.at(0).id));
  ASSERT_EQ(store.roots.size(), 1u);
  EXPECT_EQ(store.roots.at(0).id, second);
  EXPECT_EQ(store.index_cache.count(first), 0u);
  EXPECT_FALSE(std::filesystem::exists(file(first)));
  EXPECT_EQ(read_index_entries(store, second).size(), 1u);
}

TEST_F(IndexFixture, RootsFileReading) {
  // One root is an object with an unknown member, the other an array giving id, path, kind and
  // time by position, with the library id left off.
  testing::write_file(tmp / "roots.json",
                      R"([{"id":"a","path":"/p","kind":"Library","addedAtMs":1,"libraryId":null,"x":1},
                          ["b","/q","library",2]])");
  auto roots = load_vault_roots(tmp / "roots.json");
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].kind, "Library");
  EXPECT_FALSE(roots[0].libraryId);
  // The kind is compared exactly: "Library" is kept as read but does not match, so the second root
  // is found.
  EXPECT_EQ(find_library_root(roots), &roots[1]);
  EXPECT_EQ(library_state_dir(roots), std::filesystem::path("/q/.artistvault/state"));
  roots[1].kind = "content";
  EXPECT_FALSE(library_state_dir(roots));

  // A damaged list is moved aside, and the caller learns where to; a second
  // one does not take the first one's place.
  std::optional<std::filesystem::path> aside;
  // Starts as true, so the check below shows that the call clears it: a damaged list was still
  // readable.
  bool unreadable = true;
  testing::write_file(tmp / "roots.json", R"([{"id":"a","path":"/p","kind":"content"}])");
  EXPECT_TRUE(load_vault_roots(tmp / "roots.json", &unreadable, &aside).empty());
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(aside, tmp / "roots.json.corrupt");
  EXPECT_TRUE(std::filesystem::exists(tmp / "roots.json.corrupt"));
  testing::write_file(tmp / "roots.json", "[");
  EXPECT_TRUE(load_vault_roots(tmp / "roots.json", &unreadable, &aside).empty());
  // The plain .corrupt name is taken by now, so the process id is added to it.
  EXPECT_EQ(aside, tmp / ("roots.json.corrupt." + std::to_string(::getpid())));
  EXPECT_EQ(testing::read_file(tmp / "roots.json.corrupt"), R"([{"id":"a","path":"/p","kind":"content"}])");
  // A good or missing list sets nothing aside.
  EXPECT_TRUE(load_vault_roots(tmp / "roots.json", &unreadable, &aside).empty());
  // `aside` still held the path from the call before, so this one must have reset it.
  EXPECT_FALSE(aside);
}

}  // namespace
}  // namespace novra::stores
