/*
 * Only the exact text "true" counts; "1" or "TRUE" does not.
 */
#include "testing/missing_requirement.hpp"

#include <cstdlib>
#include <string_view>

namespace novra::testing {

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace novra::testing
