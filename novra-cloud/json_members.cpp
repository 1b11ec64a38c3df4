/*
 * Both string lookups go through json_member and give nullopt for a missing member or one of
 * another type.
 */
#include "novra-cloud/json_members.hpp"

namespace novra::cloud {

std::optional<core::json::ValueRef> json_member(const core::json::Document& doc, std::string_view key) {
  return doc.root().member(key);
}

std::optional<std::string> json_string_member(const core::json::Document& doc, std::string_view key) {
  auto v = json_member(doc, key);
  if (!v || !v->is_string()) return std::nullopt;
  // Copied, because the overload for raw text destroys its document on return.
  return std::string(v->as_string());
}

std::optional<std::string> json_string_member(std::string_view body, std::string_view key) {
  auto doc = core::json::parse(std::string(body));
  if (!doc) return std::nullopt;
  return json_string_member(*doc, key);
}

}  // namespace novra::cloud
