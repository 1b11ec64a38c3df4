#pragma once
// The description of a material package: its graphs with the inputs a user
// can set, the output maps they render and the presets they ship, read from
// the package's own `sbsdescription` XML member without the renderer.
//
// Reading is lenient below the graph level: inputs, outputs, enum items and
// preset entries with missing or malformed attributes are left out without
// a message, malformed numbers become zeros (values) or none (limits). Lists
// keep XML order and are never de-duplicated; only a preset's values hold
// one value per input identifier.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/sbsar/xml.hpp"

namespace novra::assets::sbsar {

struct SbsEnumItem {
  std::int64_t value = 0;
  std::string label;
  bool operator==(const SbsEnumItem&) const = default;
};

struct SbsInput {
  std::string id;
  std::string label;
  std::string group;
  // "float", "float2", "float3", "float4", "color", "int", "int2", "int3",
  // "int4", "bool", "enum", "image" or "string".
  std::string type;
  std::optional<std::string> widget;
  nlohmann::json defaultValue;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<std::string> unit;
  std::vector<SbsEnumItem> enumItems;
  // How many numbers a value has (0 for images and strings) and whether they
  // are integers; they type preset and request values, never written out.
  unsigned componentCount = 0;
  bool isInteger = false;
};

struct SbsOutput {
  std::string id;
  std::string usage;
  std::string label;
  std::optional<std::string> format;
};

struct SbsPreset {
  std::string label;
  nlohmann::json values = nlohmann::json::object();  // keys in ascending byte order
};

struct SbsGraph {
  std::string url;
  std::string label;
  std::vector<SbsInput> inputs;
  std::vector<SbsOutput> outputs;
  std::vector<SbsPreset> presets;
};

struct SbsDescription {
  std::vector<SbsGraph> graphs;
  std::optional<std::string> engine;
  std::uint32_t maxSizeLog2 = 0;
  std::string source;
};

// The graphs of every description member of the package, in member order.
[[nodiscard]] std::expected<std::vector<SbsGraph>, AssetError> sbsar_read_description(std::FILE* file);

// The graphs of one description member's text.
[[nodiscard]] std::expected<std::vector<SbsGraph>, AssetError> sbs_graphs_from_text(std::string_view text);

SbsGraph sbs_graph_from_xml(const XmlElement& graph);
std::optional<SbsInput> sbs_input_from_xml(const XmlElement& input);
std::optional<SbsOutput> sbs_output_from_xml(const XmlElement& output);
std::vector<SbsPreset> sbs_presets_from_xml(const XmlElement& presets,
                                            const std::vector<SbsInput>& inputs);
std::vector<SbsEnumItem> sbs_enum_items_from_xml(const XmlElement& combobox);

}  // namespace novra::assets::sbsar
