// The destinations that running downloads claim, and their cancel flags.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "novra-cloud/transfer_registry.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::cloud {
namespace {

TEST(DownloadClaims, NumbersNamesTakenOnDiskOrByRunningDownloads) {
  novra::testing::ScratchDir dir;
  DownloadClaims claims;
  std::ofstream(dir.path() / "report.pdf") << "x";
  std::ofstream(dir.path() / "archive.tar.gz") << "x";
  std::ofstream(dir.path() / "README") << "x";
  std::ofstream(dir.path() / ".env") << "x";
  EXPECT_EQ(claims.claim(dir.path(), "report.pdf").path(), dir.path() / "report (1).pdf");
  EXPECT_EQ(claims.claim(dir.path(), "archive.tar.gz").path(), dir.path() / "archive.tar (1).gz");
  EXPECT_EQ(claims.claim(dir.path(), "README").path(), dir.path() / "README (1)");
  EXPECT_EQ(claims.claim(dir.path(), ".env").path(), dir.path() / ".env (1)");
  {
    auto first = claims.claim(dir.path(), "new.txt");
    auto second = claims.claim(dir.path(), "new.txt");
    EXPECT_EQ(first.path(), dir.path() / "new.txt");
    EXPECT_EQ(second.path(), dir.path() / "new (1).txt");
  }
  // Claims end with their guards.
  EXPECT_EQ(claims.claim(dir.path(), "new.txt").path(), dir.path() / "new.txt");
}

TEST(DownloadClaims, CancelReachesOnlyARunningDownloadOfThatId) {
  DownloadClaims claims;
  auto first = std::make_shared<std::atomic<bool>>(false);
  claims.track("dl-1", first);
  claims.cancel("dl-2");
  EXPECT_FALSE(first->load());
  claims.forget("dl-1");
  claims.cancel("dl-1");
  EXPECT_FALSE(first->load());
  auto second = std::make_shared<std::atomic<bool>>(false);
  claims.track("dl-1", second);
  claims.cancel("dl-1");
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());
}

}  // namespace
}  // namespace novra::cloud
