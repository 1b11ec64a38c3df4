// The remote scripts: every generated script passes shellcheck as POSIX sh
// with values that need quoting spliced in, the pieces the host relies on are
// in place, and script output is read by key.
#include "novra-deploy/remote_scripts.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::deploy {
namespace {

using novra::testing::run_program;
using novra::testing::write_file;

struct Script {
  const char* name;
  std::string text;
};

// Builds the scripts with dir and value spliced in. Two tests loop over this list, so a newly
// added generator is covered by them once it has an entry here. The restore entry also puts value
// inside the backup path, so quoting is tried in the middle of a path too.
std::vector<Script> every_script(const std::string& dir, const std::string& value) {
  return {
      {"status", deploy_status_script(dir)},
      {"adopt", deploy_adopt_script(dir, value)},
      {"load", deploy_load_script(dir)},
      {"update", deploy_update_script(dir, value)},
      {"restore", deploy_restore_script(dir, dir + "/backups/20260101-000000-" + value, value)},
      {"prune", deploy_prune_script(dir)},
      {"rollback", deploy_rollback_script(dir)},
      {"undo-adopt", deploy_undo_adopt(dir, value)},
      {"remove-old", deploy_remove_old_container(dir, value)},
  };
}

TEST(RemoteScripts, EveryScriptPassesShellcheck) {
  // The lint is optional on a developer's machine: without shellcheck the test reports a skip, and
  // the sh -n parse further down doesn't run either.
  if (!novra::testing::program_available("shellcheck")) GTEST_SKIP() << "shellcheck is not installed";
  novra::testing::ScratchDir dir;
  // The second value holds a single quote, spaces, a command substitution and backticks. Spliced
  // in unquoted, it would end a string early or run x and y.
  for (const auto& value : {std::string("1.4.0"), std::string("it's $(x) `y`")}) {
    for (const auto& s : every_script("/srv/novra", value)) {
      const auto path = dir / (std::string(s.name) + ".sh");
      write_file(path, s.text);
      auto checked = run_program({"shellcheck", "-s", "sh", path.string()});
      EXPECT_TRUE(checked.succeeded()) << s.name << " with " << value << ":\n" << checked.out << checked.err;
      // sh -n only parses, so the scripts' commands never run on the test machine.
      auto parsed = run_program({"sh", "-n", path.string()});
      EXPECT_TRUE(parsed.succeeded()) << s.name << ": " << parsed.err;
    }
  }
}

TEST(RemoteScripts, PreludeOrderAndQuotedValues) {
  const std::string prelude = remote_script_with_prelude("/srv/it's");
  // The quote in /srv/it's has to close the string, add an escaped quote and open it again, which
  // gives '/srv/it'\''s'. set -eu stands before the assignments so that it covers what follows.
  EXPECT_TRUE(prelude.starts_with("# shellcheck disable=SC2016\nset -eu\nPATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:$PATH\nDIR='/srv/it'\\''s'\n"))
      << prelude;
  EXPECT_TRUE(prelude.ends_with("\n"));
  for (const auto& s : every_script("/srv/novra", "v'1")) {
    EXPECT_TRUE(s.text.starts_with(remote_script_with_prelude("/srv/novra"))) << s.name;
  }
  // The line feeds around the assignment make sure it is a whole line, not part of another one.
  EXPECT_NE(deploy_update_script("/p", "v'1").find("\nNEW='v'\\''1'\n"), std::string::npos);
  EXPECT_NE(deploy_adopt_script("/p", "my box").find("\nOLD='my box'\n"), std::string::npos);
  // Rename comes before start because the container is started under its old name, which it has
  // again only after the rename.
  EXPECT_NE(deploy_undo_adopt("/p", "c1").find("$D rename 'c1-pre-novra' 'c1'\n$D start 'c1' >/dev/null\n"),
            std::string::npos);
  EXPECT_TRUE(deploy_remove_old_container("/p", "c1").ends_with("$D rm 'c1-pre-novra' >/dev/null\n"));
}

TEST(RemoteScripts, OutputValuesByKey) {
  // Holds near misses for the key tag: tags=no shares its prefix, and "tag =x" has a blank before
  // the sign. The first exact tag= line wins over tag=second, and its blanks are trimmed to give
  // 1.4.0. A key with nothing after the sign, like prev, reads as absent.
  const std::string out = "tags=no\ntag =x\ntag=  1.4.0 \ntag=second\nprev=\nrunning=novra-server:1.4.0\n";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"tag", "1.4.0"}, {"tags", "no"}, {"prev", std::nullopt}, {"running", "novra-server:1.4.0"},
      {"backup", std::nullopt}, {"ta", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(script_output_value(out, c.key), c.value) << c.key;
  EXPECT_EQ(script_output_value("tag=last", "tag"), "last") << "no final line feed";
}

}  // namespace
}  // namespace novra::deploy
