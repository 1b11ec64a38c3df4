/*
 * Turns a StoreError into text for display, choosing the wording by the alternative the variant
 * holds; a refusal's reason is passed on unchanged.
 */
#include "novra-stores/store_error.hpp"

namespace novra::stores {

std::string store_error_display(const StoreError& error) {
  if (const auto* io = std::get_if<StoreIoError>(&error))
    return "io error at " + io->path.string() + ": " + io->error.message();
  if (const auto* refusal = std::get_if<StoreRefusal>(&error)) return refusal->reason;
  return "serialize error: " + std::get<StoreSerializeError>(error).error;
}

}  // namespace novra::stores
