/*
 * Checks tables of inputs against the two ways to choose a blob's extension: from a URL path,
 * which may give none, and from a content type, which falls back to "bin".
 */
#include "novra-caps/blob_extension.hpp"

#include <gtest/gtest.h>

namespace novra::caps {
namespace {

TEST(BlobExtension, FromTheUrlPath) {
  // What follows the last dot of the last segment counts: eight characters pass, ten or a hyphen
  // give none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/img/Photo.JPG", "jpg"},
      {"/archive.tar.gz", "gz"},
      {"/a/", std::nullopt},
      {"/a/noext", std::nullopt},
      {"/a/file.toolongext", std::nullopt},
      {"/a/file.tar-gz", std::nullopt},
      {"/a/file.", std::nullopt},
      {"/a.dir/file", std::nullopt},
      {"", std::nullopt},
      {"/x.12345678", "12345678"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(blob_ext_from_url_path(path), ext) << path;
}

TEST(BlobExtension, FromTheContentType) {
  // Letter case, outer blanks and anything after the semicolon are ignored.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"IMAGE/PNG; charset=x", "png"}, {"  image/aces ", "exr"}, {"model/gltf-binary", "glb"},
      {"text/html", "bin"},            {std::nullopt, "bin"},    {"image/png\x80", "bin"},
      {"application/json;", "json"},
  };
  for (const auto& [type, ext] : cases) EXPECT_EQ(blob_ext_from_content_type(type), ext) << type.value_or("(none)");
}

}  // namespace
}  // namespace novra::caps
