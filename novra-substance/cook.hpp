#pragma once
// A cook: the request checked against the package's description, one
// renderer command line, the run under the time limit and the cancel flag,
// and the written PNG maps read back. Small cooks (up to 2048 pixels) run in
// a work folder that is removed afterwards and answer the maps inline; large
// cooks leave their maps in the package's cook-cache entry and answer paths.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-substance/cook_request.hpp"
#include "novra-substance/sources.hpp"
#include "novra-substance/substance_state.hpp"

namespace novra::substance {

struct SbsCookOutput {
  std::string id;
  std::string usage;
};

struct SbsCookEnv {
  // The package the request names as a local file; asked for once the
  // renderer is found.
  std::function<std::expected<SbsLocalSource, core::ApiError>()> resolve_source;
  // Opens a folder (and what is below it) to the web interface.
  std::function<void(const std::filesystem::path&)> allow_folder;
};

inline constexpr const char* kSbsCancelled = "sbsrender cook cancelled (superseded or cancelled)";

[[nodiscard]] std::expected<SbsCookResult, core::ApiError> substance_cook(SubstanceState& state,
                                                                          const SbsCookRequest& request,
                                                                          const std::atomic<bool>& cancel,
                                                                          std::chrono::nanoseconds limit,
                                                                          const SbsCookEnv& env);

// The maps written for `outputs`, first of each usage; inline (base64) or
// as paths for large cooks.
[[nodiscard]] std::expected<std::vector<SbsCookedMap>, core::ApiError> sbs_collect_maps(
    const std::filesystem::path& out, const std::vector<SbsCookOutput>& outputs, bool large);

}  // namespace novra::substance
