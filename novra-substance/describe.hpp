#pragma once
// A local package's description: from its own description XML when the
// built-in reader can read it, else from what `sbsrender info` prints.
// Results are kept in the description cache, keyed by path, size and
// modification time.
#include <filesystem>
#include <string_view>
#include <vector>

#include "novra-assets/sbsar/description.hpp"
#include "novra-core/api_error.hpp"
#include "novra-substance/describe_cache.hpp"

namespace novra::substance {

inline constexpr std::uint32_t kSbsMaxSizeLog2 = 13;

[[nodiscard]] std::expected<SharedDescription, core::ApiError> sbsrender_describe(SbsDescribeCache& cache,
                                                                                  const std::filesystem::path& sbsar);

// The graphs of `sbsrender info` text: GRAPH-URL, INPUT, OUTPUT and PRESET
// lines; everything else is ignored.
std::vector<assets::sbsar::SbsGraph> sbs_info_parse(std::string_view text);

}  // namespace novra::substance
