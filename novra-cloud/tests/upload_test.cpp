// Storage requests and the resumable-upload protocol against the fake
// backend on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "novra-cloud/upload.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/sha256.hpp"

namespace novra::cloud {
namespace {

using novra::testing::Fault;

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class Upload : public testing::CloudFixture {
 protected:
  Upload() {
    sign_in();
    user = fake.user_id_for("ada@example.com").value_or("");
  }
  std::string object_path(std::string_view bytes) {
    return storage_object_path(kOrg, std::string_view("chip-a"), user, platform::sha256_hex(bytes)).value_or("");
  }
  std::string user;
};

TEST(StorageObjectPath, CanonicalFormAndFirstFailureWins) {
  const std::string hash(64, 'A');
  struct Case {
    std::string company;
    std::optional<std::string> chip;
    std::string user;
    std::string sha;
    std::string want;  // path or error message
  } cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "chip-a", std::string(kUser), hash,
       fmt::format("{}/chip-a/{}/{}", kOrg, kUser, std::string(64, 'a'))},
      {std::string(kOrg), std::nullopt, std::string(kUser), hash, fmt::format("{}/{}/{}", kOrg, kUser, std::string(64, 'a'))},
      {"not-a-uuid", "a/b", "x", "y", "bad company id"},
      {std::string(kOrg), "a/b", "x", "y", "bad chip id"},
      {std::string(kOrg), "..", std::string(kUser), hash, "bad chip id"},
      {std::string(kOrg), "chip", "x", "y", "bad user id"},
      {std::string(kOrg), "chip", std::string(kUser), std::string(63, 'a'), "bad file hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = storage_object_path(c.company, c.chip ? std::optional<std::string_view>(*c.chip) : std::nullopt, c.user,
                                   c.sha);
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_EQ(got.error().code, core::ApiErrorCode::invalidArgument);
    }
  }
}

TEST(UploadOffsetRule, AcceptsOnlyPlainUnsigned64BitDecimals) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1x", std::nullopt},
      {"++1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    EXPECT_EQ(parse_upload_offset(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt), c.want);
  }
}

TEST(UploadHashFeed, SkipsBytesAlreadyHashedAndGivesUpAfterAGap) {
  const std::string data = "0123456789";
  UploadHash h;
  h.feed(0, data, 6);  // the backend took only six bytes
  EXPECT_EQ(h.hashed(), 6u);
  h.feed(6, data.substr(6), 10);
  EXPECT_EQ(h.hashed(), 10u);
  h.feed(0, data, 10);  // sent again after a retry: nothing new
  EXPECT_EQ(h.hashed(), 10u);
  EXPECT_EQ(upload_hash_check(h, 10, platform::sha256_hex(data)), HashVerdict::matches);
  EXPECT_EQ(upload_hash_check(h, 10, platform::sha256_hex("other")), HashVerdict::differs);
  // The running state is untouched by a check: checking twice agrees.
  EXPECT_EQ(upload_hash_check(h, 10, platform::sha256_hex(data)), HashVerdict::matches);
  // Upper-case expectations are not the digest's form.
  std::string upper = platform::sha256_hex(data);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upload_hash_check(h, 10, upper), HashVerdict::differs);
  EXPECT_EQ(upload_hash_check(h, 11, platform::sha256_hex(data)), HashVerdict::unknown);

  UploadHash gap;
  gap.feed(4, data.substr(4), 10);
  EXPECT_FALSE(gap.contiguous());
  gap.feed(0, data, 10);
  EXPECT_EQ(upload_hash_check(gap, 10, platform::sha256_hex(data)), HashVerdict::unknown);
}

TEST_F(Upload, ChunkedUploadStoresTheObjectAndResumesFromTheBackendsOffset) {
  const std::string data(100000, 'q');
  const std::string path = object_path(data);
  auto url = tus_create(*cloud, "plugin-files", path, data.size());
  ASSERT_TRUE(url) << url.error().message;
  ASSERT_TRUE(*url);
  EXPECT_TRUE(url->value().starts_with(fake.base_url() + "/storage/v1/upload/resumable/")) << **url;

  auto create = fake.requests().back();
  EXPECT_EQ(create.headers["tus-resumable"], "1.0.0");
  EXPECT_EQ(create.headers["upload-length"], "100000");
  EXPECT_EQ(create.headers["x-upsert"], "false");
  EXPECT_TRUE(create.headers["upload-metadata"].starts_with("bucketName cGx1Z2luLWZpbGVz,objectName "));

  UploadHash h;
  auto first = tus_patch(*cloud, **url, 0, std::string_view(data).substr(0, 60000));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 60000u);
  h.feed(0, std::string_view(data).substr(0, 60000), *first);
  auto offset = tus_offset(*cloud, **url);
  ASSERT_TRUE(offset) << offset.error().message;
  EXPECT_EQ(*offset, 60000u);
  auto last = tus_patch(*cloud, **url, 60000, std::string_view(data).substr(60000));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 100000u);
  h.feed(60000, std::string_view(data).substr(60000), *last);
  EXPECT_EQ(fake.object("plugin-files", path), data);
  EXPECT_EQ(upload_hash_check(h, data.size(), platform::sha256_hex(data)), HashVerdict::matches);

  // The same content again: the backend says it is there, nothing to send.
  auto again = tus_create(*cloud, "plugin-files", path, data.size());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(Upload, CreateRepliesAreReadByTheirStatusAndLocation) {
  const std::string path = object_path("x");
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // url suffix after "=", or error message
  } cases[] = {
      {201, "", {{"Location", "/custom/place"}}, "=" + fake.base_url() + "/custom/place"},
      {201, "", {{"Location", fake.base_url() + "/up/1"}}, "=" + fake.base_url() + "/up/1"},
      {201, "", {{"Location", "https://elsewhere.example/up/1"}}, "storage:201: the upload location is not on the cloud server"},
      {409, R"({"message":"The resource already exists"})", {}, "=<none>"},
      {409, R"({"message":"conflict"})", {}, "storage:409: conflict"},
      {200, "", {}, "storage:200: no upload location returned"},
      {500, "oops", {}, "storage:500: HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    fake.add_fault(Fault{"POST", "/storage/v1/upload/resumable", 1, novra::testing::FaultKind::status, c.status, c.body,
                         c.headers});
    auto got = tus_create(*cloud, "plugin-files", path, 1);
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ("=" + got->value_or("<none>"), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_EQ(got.error().retryable, c.status >= 500);
    }
  }
}

TEST(UploadLocation, CredentialsStayOnTheCloudOrigin) {
  const std::string base = "http://127.0.0.1:4100";
  struct Case {
    std::string location;
    std::optional<std::string> want;
  } cases[] = {
      {"/storage/v1/upload/resumable/abc", base + "/storage/v1/upload/resumable/abc"},
      {base + "/storage/v1/upload/resumable/abc", base + "/storage/v1/upload/resumable/abc"},
      {"https://elsewhere.example/up/1", std::nullopt},
      {"http://127.0.0.1:4101/up/1", std::nullopt},     // another port
      {"http://127.0.0.1:4100.evil.example/up", std::nullopt},
      {"http://127.0.0.1:4100@evil.example/up", std::nullopt},
      {"//evil.example/up", std::nullopt},               // scheme-relative: another host
      {"evil.example/up", std::nullopt},                 // would glue onto the host name
      {base, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(upload_location_url(base, c.location), c.want);
  }
}

TEST_F(Upload, OffsetAndPatchFailuresCarryTheStorageStatus) {
  const std::string url = fake.base_url() + "/storage/v1/upload/resumable/none";
  auto gone = tus_offset(*cloud, url);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "storage:404: the resumable upload is gone");
  EXPECT_EQ(gone.error().code, core::ApiErrorCode::invalidArgument);
  EXPECT_FALSE(gone.error().retryable.value_or(true));

  fake.add_fault(Fault{"HEAD", "/storage/v1/upload/resumable/", 1, novra::testing::FaultKind::status, 503, "", {}});
  auto busy = tus_offset(*cloud, url);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "storage:503: the resumable upload is gone");
  EXPECT_EQ(busy.error().code, core::ApiErrorCode::internal);
  EXPECT_TRUE(busy.error().retryable.value_or(false));

  fake.add_fault(Fault{"HEAD", "/storage/v1/upload/resumable/", 1, novra::testing::FaultKind::status, 200, "",
                       {{"Upload-Offset", "-1"}}});
  auto lost = tus_offset(*cloud, url);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "storage:200: the resumable upload lost its place");

  // A success without an acknowledged offset counts the whole chunk.
  fake.add_fault(Fault{"PATCH", "/storage/v1/upload/resumable/", 1, novra::testing::FaultKind::status, 204, "", {}});
  auto patched = tus_patch(*cloud, url, 40, "abcde");
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, 45u);
  auto refused = tus_patch(*cloud, url, 0, "abc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "storage:404: HTTP 404");
}

TEST_F(Upload, A401IsRefreshedAndResentOnceThenReturned) {
  const std::string url = fake.base_url() + "/storage/v1/upload/resumable/none";
  fake.clear_requests();
  fake.add_fault(Fault{"HEAD", "/storage/v1/upload/resumable/", 2, novra::testing::FaultKind::status, 401, "", {}});
  auto got = storage_send_retry(*cloud, "upload", [&](const HttpClient&, const std::string& token) {
    HttpRequest r;
    r.method = "HEAD";
    r.url = url;
    r.headers = {{"apikey", std::string(fake.kPublishableKey)}, {"authorization", "Bearer " + token}};
    return r;
  });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 401);
  EXPECT_EQ(fake.count("HEAD", "/storage/v1/upload/resumable/"), 2u);
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);
}

TEST_F(Upload, VerifyReadsBackWhenUnsureAndRemovesMismatches) {
  const std::string data = "stored bytes";
  const std::string path = object_path(data);
  fake.put_object("plugin-files", path, data);
  EXPECT_TRUE(upload_verify(*cloud, "plugin-files", path, platform::sha256_hex(data), HashVerdict::unknown));
  EXPECT_TRUE(fake.object("plugin-files", path));

  auto missing = upload_verify(*cloud, "plugin-files", object_path("nothing"), platform::sha256_hex("nothing"),
                               HashVerdict::unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "storage:400: Object not found");
  EXPECT_EQ(fake.count("DELETE", "/storage/v1/object/"), 0u);

  auto wrong = upload_verify(*cloud, "plugin-files", path, platform::sha256_hex("something else"), HashVerdict::unknown);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "the uploaded bytes do not match the file's hash - removed");
  EXPECT_FALSE(fake.object("plugin-files", path));

  // A failed removal is only logged; the mismatch is still the answer.
  fake.put_object("plugin-files", path, data);
  fake.add_fault(Fault{"DELETE", "/storage/v1/object/", 1, novra::testing::FaultKind::status, 500, "", {}});
  auto kept = upload_verify(*cloud, "plugin-files", path, platform::sha256_hex(data), HashVerdict::differs);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "the uploaded bytes do not match the file's hash - removed");
  EXPECT_TRUE(fake.object("plugin-files", path));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("cloud.upload: mismatched upload not removed: storage:500:")) << warnings[0];
}

TEST(ReadFileRange, ExactBytesOrIo) {
  novra::testing::ScratchDir dir;
  auto file = dir.path() / "f.bin";
  std::ofstream(file, std::ios::binary) << "0123456789";
  EXPECT_EQ(read_file_range(file, 2, 5), "234");
  EXPECT_EQ(read_file_range(file, 4, 4), "");
  auto past = read_file_range(file, 8, 12);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, core::ApiErrorCode::io);
  auto none = read_file_range(dir.path() / "missing", 0, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, core::ApiErrorCode::io);
}

}  // namespace
}  // namespace novra::cloud
