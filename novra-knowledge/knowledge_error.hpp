#pragma once
// The knowledge base's failures are the program's API errors; its own leave
// `retryable` unset.
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::knowledge {

inline core::ApiError knowledge_error(core::ApiErrorCode code, std::string message) {
  return core::ApiError{code, std::move(message), std::nullopt};
}

// A failed write of the index or the folders file.
inline core::ApiError knowledge_store_error(const stores::StoreError& error) {
  return knowledge_error(core::ApiErrorCode::io, stores::store_error_display(error));
}

}  // namespace novra::knowledge
