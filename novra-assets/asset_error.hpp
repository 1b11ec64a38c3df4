#pragma once
// The error of the asset engines (the pool, thumbnails, header sniffing,
// model counts, the image codecs, the package reader and its decoders, the
// tar writer): what failed, worded as callers show it, opening with the
// step's context where the function says so ("make_thumb: ", "sniff: ", ...).
#include <string>

namespace novra::assets {

struct AssetError {
  std::string text;

  bool operator==(const AssetError&) const = default;
};

}  // namespace novra::assets
