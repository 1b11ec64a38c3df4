#pragma once
// Lookups of top-level members in reply bodies that may not be JSON at all:
// a body that does not parse, or is not an object, has no members. A member
// given twice counts with its last value, as in any ordinary JSON reader.
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/json_document.hpp"

namespace novra::cloud {

// The member's value when the body is an object that has it.
std::optional<core::json::ValueRef> json_member(const core::json::Document& doc, std::string_view key);
// The member's text when it is a JSON string.
std::optional<std::string> json_string_member(const core::json::Document& doc, std::string_view key);
std::optional<std::string> json_string_member(std::string_view body, std::string_view key);

}  // namespace novra::cloud
