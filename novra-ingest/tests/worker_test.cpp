/*
 * Tests the small decisions an ingest worker rests on: whether a failed upload is worth another
 * try, how long to wait, how a file's extension, name and id are derived, and how many lanes run.
 * They are plain functions called with fixed inputs, so no job or thread is started.
 */
#include "novra-ingest/worker.hpp"

#include <gtest/gtest.h>

#include "novra-ingest/start.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;
using core::ApiErrorCode;

// Three codes are permanent whatever the message says. For io the text decides, ignoring case, and
// the same text under internal stays retryable.
TEST(IngestWorker, PermanentUploadErrors) {
  struct Case {
    ApiErrorCode code;
    std::string message;
    bool permanent;
  } cases[] = {
      {ApiErrorCode::notFound, "x", true},
      {ApiErrorCode::invalidArgument, "x", true},
      {ApiErrorCode::permissionDenied, "x", true},
      {ApiErrorCode::io, "Storage QUOTA exceeded", true},
      {ApiErrorCode::io, "insufficient storage", true},
      {ApiErrorCode::io, "empty bundle archive", true},
      {ApiErrorCode::io, "connection reset", false},
      {ApiErrorCode::internal, "empty bundle archive", false},
      {ApiErrorCode::invalidState, "not signed in to a team server", false},
      {ApiErrorCode::busy, "x", false},
      {ApiErrorCode::moduleDisabled, "x", false},
      {ApiErrorCode::pluginFailed, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ingest_upload_error_is_permanent(ApiError{c.code, c.message, true}), c.permanent);
  }
}

TEST(IngestWorker, RetryDelaysStayBelowTheirCaps) {
  // The cap doubles from 500 and stops at 30000, since the seventh step would be 32000.
  const std::uint64_t caps[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::uint32_t attempt = 1; attempt <= 8; ++attempt)
    for (int draw = 0; draw < 50; ++draw) EXPECT_LT(ingest_retry_delay_ms(attempt), caps[attempt - 1]) << attempt;
  // Doubling 39 times would far exceed 32 bits, so a late attempt must still respect the cap.
  EXPECT_LT(ingest_retry_delay_ms(40), 30000u);
}

TEST(IngestWorker, ExtensionsAndFileIds) {
  struct Ext {
    std::string name, ext;
  } exts[] = {{"Chair.PNG", "png"}, {"notes.txt", "txt"}, {"README", ""}, {"model.tar.gz", "gz"},
              {".png", ""},         {"trail.", ""},       {"a.\xff", ""}};
  for (const Ext& e : exts) EXPECT_EQ(ingest_file_extension(e.name), e.ext) << e.name;

  // Skipped characters do not count towards the limit.
  EXPECT_EQ(ascii_alnum_prefix("a-b_c!d9", 3), "abc");
  EXPECT_EQ(ascii_alnum_prefix("--", 8), "");
  IngestJob job;
  job.knownContent = {{"blake3:AF1349B9ffff", "stored"}, {"blake3:empty", ""}};
  IngestItem item;
  item.fileIdBase = "chair";
  // Starts as true to prove that the call clears it when no known content matches.
  bool folded = true;
  EXPECT_EQ(ingest_file_id(job, item, "blake3:af1349b9c0ffee", folded), "chair-af1349b9");
  EXPECT_FALSE(folded);
  // This id is a key of knownContent, so the stored file id is reused and folded is set. The
  // earlier id shares only its first eight digits.
  EXPECT_EQ(ingest_file_id(job, item, "blake3:AF1349B9ffff", folded), "stored");
  EXPECT_TRUE(folded);
  // An empty stored id counts as no match, so a new one is built.
  EXPECT_EQ(ingest_file_id(job, item, "blake3:empty", folded), "chair-empty");
  EXPECT_FALSE(folded);
  EXPECT_EQ(ingest_file_id(job, item, "blake3:", folded), "chair");
  EXPECT_EQ(ingest_file_id(job, item, "XY-z", folded), "chair-xyz");
}

// Both slashes separate and a drive prefix is dropped, on every platform.
TEST(IngestWorker, FileNamesUnderWindowsPathRules) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/a/b/Chair.png", "Chair.png"}, {"C:\\art\\lamp.glb", "lamp.glb"}, {"a\\b/", "b"},
      {"a/./b/.", "b"},                {"C:\\", std::nullopt},            {"C:", std::nullopt},
      {"/", std::nullopt},             {"x/..", std::nullopt},            {".", std::nullopt},
      {"C:rel.png", "rel.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(ingest_path_file_name(c.path), c.name) << c.path;
  // Two lanes by default, otherwise held between 1 and 4.
  EXPECT_EQ(ingest_lane_count(std::nullopt), 2u);
  EXPECT_EQ(ingest_lane_count(0), 1u);
  EXPECT_EQ(ingest_lane_count(9), 4u);
}

}  // namespace
}  // namespace novra::ingest
