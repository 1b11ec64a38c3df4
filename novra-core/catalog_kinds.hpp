#pragma once
// The closed sets of names a catalog entry carries. Their stored names and
// readers live with the catalog records in novra-stores.
#include <cstdint>

namespace novra::core {

enum class Hydration : std::uint8_t { hydrated, placeholder, pinned };
enum class AssetKind : std::uint8_t { image, texture, model, layered, vector, substance, video, metahuman };
enum class ThumbState : std::uint8_t { ready, pending, failed, cloudOnly, shellCache };

}  // namespace novra::core
