#pragma once
// The one error of the document writers. Readers never give it: they fall
// back to an empty or default value and set aside what they cannot parse.
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace novra::stores {

struct StoreIoError {
  std::filesystem::path path;  // the target document, never its temporary file
  std::error_code error;
};

struct StoreSerializeError {
  std::string error;
};

// A request the store declines before it writes anything (no library root,
// a document it will not write over, an unknown id); `reason` says why.
struct StoreRefusal {
  std::string reason;
};

using StoreError = std::variant<StoreIoError, StoreSerializeError, StoreRefusal>;

// "io error at <path>: <error>", "serialize error: <error>" or the refusal's reason.
std::string store_error_display(const StoreError& error);

}  // namespace novra::stores
