#pragma once
// The small XML reader for package description members. It keeps element
// names, attributes (in order, duplicates kept) and child elements, and
// drops text, comments, CDATA, processing instructions and declarations.
// It does not validate, knows no namespaces and expands no DOCTYPE
// entities; entity references are decoded in attribute values only.
// Nesting is bounded (256 elements below the root) and the tree is built
// without recursion.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-assets/asset_error.hpp"

namespace novra::assets::sbsar {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<XmlElement> children;
};

// The root is a container whose children are the top-level elements.
[[nodiscard]] std::expected<XmlElement, AssetError> xml_parse(std::string_view text);

const XmlElement* xml_child(const XmlElement& e, std::string_view name);
std::optional<std::string_view> xml_attr(const XmlElement& e, std::string_view name);

std::string xml_decode_entities(std::string_view value);

}  // namespace novra::assets::sbsar
