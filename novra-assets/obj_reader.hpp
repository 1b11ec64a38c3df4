#pragma once
// A streaming OBJ reader that keeps only what counting needs: per model, the
// number of corner indices after triangulation (faces triangulated as fans,
// lines as two indices per segment, points as one). Models split at "o" and
// "g" statements that follow faces, and at a change of known material.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace novra::assets {

enum class ObjError : std::uint8_t {
  OpenFileFailed,
  ReadError,
  UnrecognizedCharacter,
  PositionParseError,
  NormalParseError,
  TexcoordParseError,
  FaceParseError,
  MaterialParseError,
  InvalidObjectName,
  InvalidPolygon,
  FaceVertexOutOfBounds,
  FaceTexCoordOutOfBounds,
  FaceNormalOutOfBounds,
  FaceColorOutOfBounds,
  InvalidLoadOptionConfig,
  GenericFailure,
};

// "open file failed", "read error", ...
const char* obj_error_text(ObjError error);

struct ObjModelCounts {
  std::string name;
  std::uint64_t index_count = 0;
};

// Material libraries are looked up with this; a failure means "no materials".
using ObjMaterialLoader = std::function<std::expected<std::vector<std::string>, ObjError>(const std::string& name)>;

[[nodiscard]] std::expected<std::vector<ObjModelCounts>, ObjError> obj_read_counts(std::FILE* file,
                                                                     const ObjMaterialLoader& load_materials);

inline constexpr std::uint64_t kMaxMaterialLibraryBytes = 64ull * 1024 * 1024;

// Material names ("newmtl") of the library `name`, looked up in `folder`. A
// name that is absolute or climbs out of the folder (".."), and one that is
// not a regular file of at most kMaxMaterialLibraryBytes (a link, a FIFO, a
// device), is not read.
[[nodiscard]] std::expected<std::vector<std::string>, ObjError> obj_load_material_names(const std::filesystem::path& folder,
                                                                          const std::string& name);

}  // namespace novra::assets
