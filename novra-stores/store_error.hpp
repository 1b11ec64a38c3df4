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

using StoreError = std::variant<StoreIoError, StoreSerializeError>;

// "io error at <path>: <error>" or "serialize error: <error>".
std::string store_error_display(const StoreError& error);

}  // namespace novra::stores
