/*
 * Turns the description XML of a material package into SbsGraph values. sbsar_read_description
 * takes the archive members, passes those holding a description to sbs_graphs_from_text, and joins
 * their graphs; below that, one function per element kind builds inputs, outputs and presets.
 * Failures of the archive, the XML or its outer elements come back as errors, whereas a bad entry
 * inside a graph is dropped or given a fallback. Within a graph, inputs must be read before
 * presets, because preset values take their types from them.
 */
#include "novra-assets/sbsar/description.hpp"

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-assets/sbsar/sevenz.hpp"
#include "novra-assets/sbsar/text.hpp"
#include "novra-assets/sbsar/values.hpp"

namespace novra::assets::sbsar {
namespace {

// The type name, how many numbers a value has, and whether they are integers; 0 components marks
// types without numbers.
struct InputType {
  const char* type;
  unsigned components;
  bool integer;
};

// By the XML type code; codes 2, 3 and 4 are refined by the widget.
constexpr InputType kInputTypes[] = {
    {"float", 1, false}, {"float2", 2, false}, {"float3", 3, false}, {"float4", 4, false},
    {"int", 1, true},    {"image", 0, false},  {"string", 0, false}, {"string", 0, false},
    {"int2", 2, true},   {"int3", 3, true},    {"int4", 4, true},
};
// The last index of the table above; the two must change together, since this bound guards the
// lookups.
constexpr std::uint32_t kMaxTypeCode = 10;

// Only the type name changes, so a color keeps the 3 or 4 components of its code. The code must
// already be checked against kMaxTypeCode.
InputType refine(std::uint32_t code, std::string_view widget) {
  InputType t = kInputTypes[code];
  if ((code == 2 || code == 3) && widget == "color") t.type = "color";
  if (code == 4 && widget == "combobox") t.type = "enum";
  if (code == 4 && widget == "togglebutton") t.type = "bool";
  return t;
}

// An attribute that is present but empty stays empty here; non_empty_attr_or replaces it with the
// fallback.
std::string attr_or(const XmlElement& e, std::string_view name, std::string_view fallback) {
  return std::string(xml_attr(e, name).value_or(fallback));
}

std::string non_empty_attr_or(const XmlElement* e, std::string_view name, std::string_view fallback) {
  if (e == nullptr) return std::string(fallback);
  const auto v = xml_attr(*e, name);
  return std::string(v && !v->empty() ? *v : fallback);
}

// A limit is a single number even when the attribute lists several, so the rest of the list is
// ignored.
std::optional<double> first_number(const XmlElement& e, std::string_view name) {
  const auto v = xml_attr(e, name);
  if (!v) return std::nullopt;
  const auto nums = sbs_number_list(*v);
  if (nums.empty()) return std::nullopt;
  return nums[0];
}

}  // namespace

std::vector<SbsEnumItem> sbs_enum_items_from_xml(const XmlElement& combobox) {
  std::vector<SbsEnumItem> items;
  for (const auto& c : combobox.children) {
    if (c.name != "guicomboboxitem") continue;
    const auto value = xml_attr(c, "value");
    if (!value) continue;
    const auto v = sbs_parse_i64(sbs_trim(*value));
    if (!v) continue;
    // An item without text is kept with an empty label, as its value is still usable.
    items.push_back(SbsEnumItem{.value = *v, .label = attr_or(c, "text", "")});
  }
  return items;
}

// An input needs an identifier and a type code from 0 to 10, or it is left out. The inputgui
// element is optional: without it the label is the identifier, the group is empty and no widget
// refines the type, so code 4 stays int.
std::optional<SbsInput> sbs_input_from_xml(const XmlElement& input) {
  const auto id = xml_attr(input, "identifier");
  if (!id) return std::nullopt;
  const XmlElement* gui = xml_child(input, "inputgui");
  const std::string widget =
      gui != nullptr ? std::string(xml_attr(*gui, "widget").value_or("")) : std::string();
  const auto type_text = xml_attr(input, "type");
  if (!type_text) return std::nullopt;
  const auto code = sbs_parse_u32(sbs_trim(*type_text));
  if (!code || *code > kMaxTypeCode) return std::nullopt;
  const InputType t = refine(*code, widget);

  SbsInput in;
  in.id = std::string(*id);
  in.type = t.type;
  in.componentCount = t.components;
  in.isInteger = t.integer;
  in.label = non_empty_attr_or(gui, "label", *id);
  in.group = gui != nullptr ? attr_or(*gui, "group", "") : std::string();
  if (!widget.empty()) in.widget = widget;
  in.defaultValue =
      sbs_default_value(in.type, in.componentCount, in.isInteger, xml_attr(input, "default"));
  if (gui != nullptr) {
    // There is no break: if several of these elements exist, the last in this order sets all three
    // limits, clearing those it does not give.
    for (const char* limits : {"guislider", "guiangle", "guiposition"}) {
      const XmlElement* e = xml_child(*gui, limits);
      if (e == nullptr) continue;
      in.min = first_number(*e, "min");
      in.max = first_number(*e, "max");
      in.step = first_number(*e, "step");
    }
    if (const XmlElement* combo = xml_child(*gui, "guicombobox"))
      in.enumItems = sbs_enum_items_from_xml(*combo);
  }
  if (widget == "angle") in.unit = "deg";
  return in;
}

std::optional<SbsOutput> sbs_output_from_xml(const XmlElement& output) {
  const auto id = xml_attr(output, "identifier");
  if (!id) return std::nullopt;
  const XmlElement* gui = xml_child(output, "outputgui");
  std::string channel;
  if (gui != nullptr) {
    const XmlElement* channels = xml_child(*gui, "channels");
    const XmlElement* first = channels != nullptr ? xml_child(*channels, "channel") : nullptr;
    if (first != nullptr) {
      const std::string_view names = xml_attr(*first, "names").value_or("");
      // Only the first name counts: from a;b it takes a. Without a semicolon find returns npos,
      // and substr then keeps the whole text.
      channel = std::string(names.substr(0, names.find(';')));
    }
  }
  SbsOutput out;
  out.id = std::string(*id);
  // Without a channel name, the identifier serves as the usage to be looked up.
  out.usage = sbs_usage_canonical(channel.empty() ? *id : std::string_view(channel));
  out.label = non_empty_attr_or(gui, "label", *id);
  return out;
}

// Values are typed by the graph's input of the same identifier, so the inputs list must be
// complete. A preset is kept even when none of its entries can be used.
std::vector<SbsPreset> sbs_presets_from_xml(const XmlElement& presets,
                                            const std::vector<SbsInput>& inputs) {
  std::vector<SbsPreset> out;
  for (const auto& p : presets.children) {
    if (p.name != "sbspreset") continue;
    SbsPreset preset;
    preset.label = attr_or(p, "label", "");
    for (const auto& pi : p.children) {
      if (pi.name != "presetinput") continue;
      const auto id = xml_attr(pi, "identifier");
      if (!id) continue;
      const auto value = xml_attr(pi, "value");
      const SbsInput* known = nullptr;
      // With duplicate identifiers, the first input decides the type.
      for (const auto& in : inputs) {
        if (in.id == *id) {
          known = &in;
          break;
        }
      }
      nlohmann::json v;
      if (known != nullptr) {
        v = sbs_default_value(known->type, known->componentCount, known->isInteger, value);
      } else {
        const auto type_text = xml_attr(pi, "type");
        const auto code = type_text ? sbs_parse_u32(*type_text) : std::nullopt;
        // For an entry no input matches, its own type code decides, without widget refinement: 8
        // reads as int2. A missing, unreadable or out-of-range code falls back to a single float.
        const InputType t = code && *code >= 1 && *code <= kMaxTypeCode ? kInputTypes[*code]
                                                                       : kInputTypes[0];
        v = sbs_default_value(t.type, t.components, t.integer, value);
      }
      // A repeated identifier overwrites the earlier value, so the last one in the XML wins.
      preset.values[std::string(*id)] = std::move(v);
    }
    out.push_back(std::move(preset));
  }
  return out;
}

SbsGraph sbs_graph_from_xml(const XmlElement& graph) {
  SbsGraph g;
  g.url = std::string(xml_attr(graph, "pkgurl").value_or(""));
  if (const XmlElement* inputs = xml_child(graph, "inputs")) {
    for (const auto& c : inputs->children) {
      if (c.name != "input") continue;
      if (auto in = sbs_input_from_xml(c)) g.inputs.push_back(std::move(*in));
    }
  }
  if (const XmlElement* outputs = xml_child(graph, "outputs")) {
    for (const auto& c : outputs->children) {
      if (c.name != "output") continue;
      if (auto o = sbs_output_from_xml(c)) g.outputs.push_back(std::move(*o));
    }
  }
  if (const XmlElement* presets = xml_child(graph, "sbspresets"))
    g.presets = sbs_presets_from_xml(*presets, g.inputs);
  const auto label = xml_attr(graph, "label");
  // A missing or empty label is replaced by one derived from the package URL.
  g.label = label && !label->empty() ? std::string(*label) : sbs_graph_label_from_url(g.url);
  return g;
}

// A graphs element with no usable graph gives an empty list rather than an error, leaving that
// decision to the caller. The graphs own copies of their strings and so outlive the parsed tree.
std::expected<std::vector<SbsGraph>, AssetError> sbs_graphs_from_text(std::string_view text) {
  const XmlElement root = TRY(xml_parse(text));
  const XmlElement* desc = xml_child(root, "sbsdescription");
  if (desc == nullptr) return std::unexpected(AssetError{"xml: no <sbsdescription>"});
  const XmlElement* graphs = xml_child(*desc, "graphs");
  if (graphs == nullptr) return std::unexpected(AssetError{"xml: no <graphs>"});
  std::vector<SbsGraph> out;
  for (const auto& g : graphs->children) {
    // A graph without a pkgurl attribute is skipped; one whose pkgurl is empty still passes.
    if (g.name != "graph" || !xml_attr(g, "pkgurl")) continue;
    out.push_back(sbs_graph_from_xml(g));
  }
  return out;
}

std::expected<std::vector<SbsGraph>, AssetError> sbsar_read_description(std::FILE* file) {
  const auto members = TRY(sevenz_extract_members(file));
  if (members.empty()) return std::unexpected(AssetError{"sbsar has no description XML"});
  std::vector<SbsGraph> graphs;
  for (const auto& m : members) {
    const std::string text =
        core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    // Other members must be skipped before parsing, because sbs_graphs_from_text reports a missing
    // description as an error and would end the whole read. The tag is searched without its
    // closing bracket, so one with attributes matches too.
    if (text.find("<sbsdescription") == std::string::npos) continue;
    // An error in one description fails the whole call, and graphs already gathered from earlier
    // members are discarded.
    auto more = TRY(sbs_graphs_from_text(text));
    for (auto& g : more) graphs.push_back(std::move(g));
  }
  // Reached when no member held a description as well as when those found listed no usable graph,
  // so a successful result has at least one graph.
  if (graphs.empty()) return std::unexpected(AssetError{"sbsar description lists no graphs"});
  return graphs;
}

}  // namespace novra::assets::sbsar
