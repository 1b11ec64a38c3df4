/*
 * Checks which download URL and token install_source picks for a set of install arguments.
 */
#include "novra-plugins/install_source.hpp"

#include <gtest/gtest.h>

namespace novra::plugins {
namespace {

TEST(InstallSource, TheTeamServerAddressIsTrimmedAndTheSegmentsEncoded) {
  InstallArgs args{"hello", "1.2.0", "https://team.example/ ", "tok", std::nullopt, std::nullopt};
  auto source = install_source(args, {"https://team.example"}, "https://cloud.example");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->url, "https://team.example/v1/plugins/hello/download/1.2.0");
  // With a download path and a signature the public cloud storage is used instead: the server list
  // may be empty, and the token "tok" still in args must not go along.
  args.downloadPath = "hello/1.2.0.chip";
  args.signature = "sig";
  source = install_source(args, {}, "https://cloud.example");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->url, "https://cloud.example/storage/v1/object/public/chips/hello/1.2.0.chip");
  EXPECT_TRUE(source->token.empty());
}

}  // namespace
}  // namespace novra::plugins
