#include "novra-knowledge/knowledge_publish.hpp"

#include <gtest/gtest.h>

namespace novra::knowledge {
namespace {

TEST(PublishingHash, IsFnv1aOfTitleSeparatorAndText) {
  // Python as the oracle:
  //   h = 0xcbf29ce484222325
  //   for b in b"T\x01body": h = ((h ^ b) * 0x100000001b3) % 2**64
  EXPECT_EQ(knowledge_content_hash("T", "body"), 0xa58899bc855134daull);
  EXPECT_EQ(knowledge_content_hash("", ""), 0xaf63bc4c8601b62cull);
}

}  // namespace
}  // namespace novra::knowledge
