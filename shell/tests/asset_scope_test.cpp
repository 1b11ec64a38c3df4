// The asset scheme's answers for allowed and refused files, links that point
// out of an allowed folder, escapes in the address, and byte ranges.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/scratch_dir.hpp"
#include "shell/asset_scope.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes on disk equal to `text`, which the range offsets rely on. The stream
// is a temporary, so the file is flushed and closed before the call returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string body_text(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

// Matches the name exactly, case included. An absent header gives "", the same as one with an
// empty value.
std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "";
}

class AssetScheme : public ::testing::Test {
 protected:
  // The files come before the links, since `write` makes the `vault` folder the links are placed
  // in. `link-out.txt` sits inside the allowed folder but resolves outside it, while `link-in.png`
  // resolves inside. In the ten-byte image the byte at offset n is the digit n, so a wrong range
  // shows in the body.
  void SetUp() override {
    write(allowed() / "tex" / "brick wall é.png", "0123456789");
    write(dir_.path() / "secret" / "key.txt", "do not serve");
    fs::create_symlink(dir_.path() / "secret" / "key.txt", allowed() / "link-out.txt");
    fs::create_symlink(allowed() / "tex" / "brick wall é.png", allowed() / "link-in.png");
    scope_.allow(allowed());
  }
  fs::path allowed() const { return dir_.path() / "vault"; }
  // Calls the handler directly, with no window. The defaults describe a plain GET from the app's
  // own page, so a test overrides just the part it is about.
  SchemeResponse get(const std::string& url, std::vector<Header> headers = {}, std::string method = "GET",
                     Caller caller = {"main", "novra://localhost", OriginKind::App, ""}) {
    SchemeRequest req;
    req.url = url;
    req.method = std::move(method);
    req.headers = std::move(headers);
    req.caller = std::move(caller);
    return serve_asset_request(scope_, req, "novra://localhost");
  }

  novra::testing::ScratchDir dir_;
  AssetScope scope_;
};

TEST_F(AssetScheme, ServesAllowedFilesOnly) {
  const fs::path image = allowed() / "tex" / "brick wall é.png";
  auto ok = get(asset_url(image));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(body_text(ok), "0123456789");
  EXPECT_EQ(ok.content_type, "image/png");
  EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "novra://localhost");
  EXPECT_EQ(header(ok, "Accept-Ranges"), "bytes");
  EXPECT_EQ(get(asset_url(allowed() / "link-in.png")).status, 200);

  // Once decoded, `vault/tex/../../secret/key.txt` names the existing secret file, although the
  // address text starts with the allowed folder.
  const std::string escaped_dots =
      "asset://localhost" + allowed().string() + "/tex/%2E%2E/%2E%2E/secret/key.txt";
  struct Refused {
    std::string url;
    int status;
  };
  const Refused refused[] = {
      {asset_url(dir_.path() / "secret" / "key.txt"), 404},  // outside every allowed folder
      {asset_url(allowed() / "link-out.txt"), 404},          // a link inside pointing out
      {escaped_dots, 404},                                   // ".." spelled with escapes
      {asset_url(allowed() / "tex"), 404},                   // a folder
      {asset_url(allowed() / "missing.png"), 404},
      {"asset://localhost", 404},
      {"novra://localhost" + allowed().string() + "/tex/x.png", 404},
  };
  for (const auto& c : refused) EXPECT_EQ(get(c.url).status, c.status) << c.url;
  EXPECT_EQ(get(asset_url(image), {}, "POST").status, 405);
  // A sibling folder whose name merely starts like the allowed one.
  write(dir_.path() / "vault-other" / "x.txt", "x");
  // The file exists, so the 404 comes from the scope: a plain string-prefix comparison would
  // accept `vault-other` for `vault`.
  EXPECT_EQ(get(asset_url(dir_.path() / "vault-other" / "x.txt")).status, 404);
}

// A chip's frame (a request with the opaque origin of every frame, which
// the page did not make) loads no vault file, even one the page may.
TEST_F(AssetScheme, AFrameLoadsNoVaultFile) {
  const std::string url = asset_url(allowed() / "tex" / "brick wall é.png");
  EXPECT_EQ(get(url, {}, "GET", {"main", "null", OriginKind::Remote, ""}).status, 404);
  EXPECT_EQ(get(url, {}, "HEAD", {"main", "null", OriginKind::Remote, ""}).status, 404);
  // The same URL succeeds for the default caller, so the refusals above are due to the caller and
  // not the path.
  EXPECT_EQ(get(url).status, 200);
}

TEST_F(AssetScheme, AnswersByteRanges) {
  const std::string url = asset_url(allowed() / "tex" / "brick wall é.png");
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  // With 10 bytes the last offset is 9. `bytes=-3` counts from the end, 10 - 3 = 7, giving 7-9;
  // `-50` exceeds the file and starts at 0; an end of 100 is cut to 9. `10-` starts one past the
  // last byte, so it gets 416 with just the size, as do a reversed range, a list and another unit.
  const Case cases[] = {
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-50", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=5-2", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 416, "", "bytes */10"},
      {"items=0-1", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    auto r = get(url, {{"range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(body_text(r), c.body) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
  }
  auto head = get(url, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// `#` would otherwise start a fragment, and `é` takes two escapes, one for each UTF-8 byte;
// slashes stay as separators.
TEST(AssetUrl, EscapesWhatAnAddressCannotHold) {
  EXPECT_EQ(asset_url("/data/My Vault/é#1.png"), "asset://localhost/data/My%20Vault/%C3%A9%231.png");
}

}  // namespace
}  // namespace novra::shell
