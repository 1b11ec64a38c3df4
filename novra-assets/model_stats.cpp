/*
 * Counts the triangles and meshes of a model given by path or by bytes already in memory. Both
 * public overloads wrap their input in an AssetInput and meet in one dispatcher, which picks a
 * reader by the lowercased extension. OBJ is streamed line by line, while glTF, GLB and STL are
 * counted from one byte span.
 */
#include "novra-assets/model_stats.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "novra-assets/extensions.hpp"
#include "novra-assets/file_bytes.hpp"
#include "novra-assets/obj_reader.hpp"
#include "novra-assets/unicode_text.hpp"

namespace novra::assets {

namespace {

std::expected<ModelStats, AssetError> obj_stats(const AssetInput& in) {
  StdioFile file = open_input(in);
  if (!file) return std::unexpected(AssetError{fmt::format("model_stats: obj parse: {}", obj_error_text(ObjError::OpenFileFailed))});
  // setvbuf has to run before the first read from the stream; it is skipped when the bytes were
  // handed in.
  if (in.bytes == nullptr) std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  const std::filesystem::path folder = in.path.parent_path();
  auto models = obj_read_counts(file.get(), [&](const std::string& name) {
    return obj_load_material_names(folder, name);
  });
  if (!models) return std::unexpected(AssetError{fmt::format("model_stats: obj parse: {}", obj_error_text(models.error()))});
  // triCount starts as an engaged 0, not empty, so the loop below may dereference it. A model of
  // one quad holds 6 indices and adds 6 / 3 = 2 triangles.
  ModelStats stats{0, static_cast<std::uint32_t>(models->size())};
  for (const auto& m : *models) *stats.triCount += m.index_count / 3;
  return stats;
}

std::expected<ModelStats, AssetError> model_stats(const AssetInput& in, std::string_view ext);

}  // namespace

std::expected<ModelStats, AssetError> stl_count(std::span<const std::uint8_t> data) {
  if (data.size() >= 84) {
    const std::uint64_t n = std::uint64_t{data[80]} | std::uint64_t{data[81]} << 8 | std::uint64_t{data[82]} << 16 |
                            std::uint64_t{data[83]} << 24;
    // The size must match exactly: a count of 12 needs 84 + 50 * 12 = 684 bytes. This test comes
    // before the one for "solid" because a binary header may begin with that word too.
    if (data.size() == 84 + 50 * n) return ModelStats{n, 1};
  }
  // ASCII: invalid UTF-8 counts as replacement characters, which are neither
  // white space nor part of "facet", so the bytes are scanned as they are.
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = unicode_space_length(text.substr(i));
    if (n == 0) break;
    i += n;
  }
  if (text.size() - i < 5 || text.substr(i, 5) != "solid")
    return std::unexpected(AssetError{"unrecognized STL (neither valid binary nor ASCII 'solid')"});

  std::uint64_t facets = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  // Runs one step past the end, where a pretended space of length 1 closes the last word. Only
  // whole words count, so "endfacet" adds nothing.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t space = at < text.size() ? unicode_space_length(text.substr(at)) : 1;
    if (space != 0) {
      if (in_word && text.substr(word_start, at - word_start) == "facet") ++facets;
      in_word = false;
      at += space;
      continue;
    }
    if (!in_word) word_start = at, in_word = true;
    const std::size_t len = utf8_sequence_length(text.substr(at));
    // A length of 0 still moves on by one byte, or the loop would never end.
    at += len == 0 ? 1 : len;
  }
  return ModelStats{facets, 1};
}

std::expected<ModelStats, AssetError> asset_model_stats(const std::filesystem::path& path, std::string_view ext) {
  return model_stats(AssetInput{path}, ext);
}

std::expected<ModelStats, AssetError> asset_model_stats(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes, std::string_view ext) {
  return model_stats(AssetInput{path, &bytes}, ext);
}

namespace {

std::expected<ModelStats, AssetError> model_stats(const AssetInput& in, std::string_view ext) {
  const std::string e = ascii_lower(ext);
  // Both counts stay empty, which says unknown rather than 0, and the file is not even opened.
  if (e == "fbx") return ModelStats{};
  if (e == "obj") return obj_stats(in);
  if (e != "gltf" && e != "glb" && e != "stl")
    return std::unexpected(AssetError{fmt::format("model_stats: not a model extension '{}'", e)});

  std::vector<std::uint8_t> storage;
  auto data = input_bytes(in, storage);
  if (!data) return std::unexpected(AssetError{"model_stats: open: " + data.error().message()});
  if (e == "stl") {
    auto stats = stl_count(*data);
    if (!stats) return std::unexpected(AssetError{"model_stats: " + stats.error().text});
    return stats;
  }
  auto stats = gltf_count(*data);
  if (!stats) return std::unexpected(AssetError{"model_stats: gltf parse: " + stats.error().text});
  return stats;
}

}  // namespace

}  // namespace novra::assets
