/*
 * Checks the way from a package's XML description to graphs with inputs, outputs and presets. One
 * large description, kBrick, is read as a whole first; tables of small cases then pin down single
 * inputs, outputs, number lists, usage names and graph labels. The last tests pack descriptions
 * with 7z in a scratch directory and read them back through a file descriptor, so decompression
 * and parsing run together. kBrick serves both the text and the package tests, so a change to it
 * touches expected values in both.
 */
#include "novra-assets/sbsar/description.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-assets/sbsar/sevenz.hpp"
#include "novra-assets/sbsar/values.hpp"
#include "novra-assets/tests/sbsar_test_support.hpp"

namespace novra::assets::sbsar {
namespace {

using nlohmann::json;
using novra::testing::ScratchDir;
using testing::run_tool;
using testing::to_bytes;

// Entries meant to vanish sit among valid ones: input broken has no type, one combobox item has
// value "x", one presetinput has no identifier and one graph has no pkgurl. The count attributes
// are no guide to the result, as inputs says 5 and four are kept.
constexpr const char* kBrick = R"(<?xml version="1.0" encoding="UTF-8"?>
<sbsdescription formatversion="1.1" asmuid="x">
 <global><inputs/></global>
 <graphs count="2">
  <graph pkgurl="pkg:///Brick_Wall?dependency=1234" label="Brick Wall">
   <inputs count="5">
    <input identifier="$outputsize" uid="1" type="8" default="9,9">
     <inputgui widget="slider" label="Output Size" group="Global"><guislider min="0,0" max="12,12" step="1,1"/></inputgui>
    </input>
    <input identifier="tint" type="2" default="0.5,0.5">
     <inputgui widget="color" label="Tint &amp; Shade"/>
    </input>
    <input identifier="pattern" type="4" default="2.6">
     <inputgui widget="combobox" label="">
      <guicombobox><guicomboboxitem value=" 1 " text="Running"/><guicomboboxitem value="x" text="Bad"/><guicomboboxitem value="-3" text="Stack"/><guicomboboxitem value="+2"/></guicombobox>
     </inputgui>
    </input>
    <input identifier="rotation" type="0" default="45">
     <inputgui widget="angle"><guislider min="0" max="1" step="0.1"/><guiangle min="-180"/></inputgui>
    </input>
    <input identifier="broken" default="1"/>
   </inputs>
   <outputs count="3">
    <output identifier="basecolor" format="0"><outputgui label="Base Color"><channels><channel names="baseColor;diffuse"/></channels></outputgui></output>
    <output identifier="Normal_Map"><outputgui><channels><channel names="Normal;height"/></channels></outputgui></output>
    <output identifier="Base_Color"/>
   </outputs>
   <sbspresets count="1">
    <sbspreset label="Old">
     <presetinput identifier="tint" value="1,0,0"/>
     <presetinput identifier="unknown2" type="1" value="3,4"/>
     <presetinput identifier="unknown" value="7"/>
     <presetinput identifier="pattern" value="1"/>
     <presetinput identifier="pattern" value="2"/>
     <presetinput value="9"/>
    </sbspreset>
   </sbspresets>
  </graph>
  <graph label="skipped: no pkgurl"/>
  <graph pkgurl="pkg://pkg://a/b"/>
 </graphs>
</sbsdescription>
)";

TEST(SbsGraphsFromText, ReadsAWholeDescription) {
  auto graphs = sbs_graphs_from_text(kBrick);
  ASSERT_TRUE(graphs.has_value()) << graphs.error().text;
  ASSERT_EQ(graphs->size(), 2u);

  const SbsGraph& g = (*graphs)[0];
  EXPECT_EQ(g.url, "pkg:///Brick_Wall?dependency=1234");
  EXPECT_EQ(g.label, "Brick Wall");
  ASSERT_EQ(g.inputs.size(), 4u);

  const SbsInput& size = g.inputs[0];
  EXPECT_EQ(size.id, "$outputsize");
  EXPECT_EQ(size.type, "int2");
  EXPECT_EQ(size.label, "Output Size");
  EXPECT_EQ(size.group, "Global");
  EXPECT_EQ(size.widget, "slider");
  EXPECT_EQ(size.defaultValue, json::parse("[9, 9]"));
  // Limits are single numbers taken from the front of their list: max="12,12" gives 12.
  EXPECT_EQ(size.min, 0.0);
  EXPECT_EQ(size.max, 12.0);
  EXPECT_EQ(size.step, 1.0);
  EXPECT_EQ(size.componentCount, 2u);
  EXPECT_TRUE(size.isInteger);

  const SbsInput& tint = g.inputs[1];
  EXPECT_EQ(tint.type, "color");
  EXPECT_EQ(tint.label, "Tint & Shade");
  EXPECT_EQ(tint.group, "");
  // A color of type 2 has three components, so the two given values are filled up with 0.0.
  EXPECT_EQ(tint.defaultValue, json::parse("[0.5, 0.5, 0.0]"));
  // nlohmann's == takes 0 and 0.0 as equal, so a check of its own shows that the padding is a
  // float.
  EXPECT_TRUE(tint.defaultValue[2].is_number_float());

  const SbsInput& pattern = g.inputs[2];
  EXPECT_EQ(pattern.type, "enum");
  EXPECT_EQ(pattern.label, "pattern");
  EXPECT_EQ(pattern.defaultValue, json(3));
  // Values are trimmed and may carry a sign; "x" is no integer and drops its item, while an item
  // without text stays with an empty one.
  EXPECT_EQ(pattern.enumItems, (std::vector<SbsEnumItem>{{1, "Running"}, {-3, "Stack"}, {2, ""}}));

  const SbsInput& rotation = g.inputs[3];
  EXPECT_EQ(rotation.type, "float");
  EXPECT_EQ(rotation.unit, "deg");
  // guiangle takes the place of guislider as a whole: it has just a min, so max and step stay
  // unset and do not fall back to the slider's 1 and 0.1.
  EXPECT_EQ(rotation.min, -180.0);
  EXPECT_EQ(rotation.max, std::nullopt);
  EXPECT_EQ(rotation.step, std::nullopt);
  EXPECT_EQ(rotation.defaultValue, json(45.0));
  EXPECT_TRUE(rotation.defaultValue.is_number_float());

  ASSERT_EQ(g.outputs.size(), 3u);
  EXPECT_EQ(g.outputs[0].id, "basecolor");
  // The first name in "baseColor;diffuse" decides the usage, in canonical spelling.
  EXPECT_EQ(g.outputs[0].usage, "basecolor");
  EXPECT_EQ(g.outputs[0].label, "Base Color");
  EXPECT_EQ(g.outputs[0].format, std::nullopt);
  EXPECT_EQ(g.outputs[1].usage, "normal");
  EXPECT_EQ(g.outputs[1].label, "Normal_Map");
  EXPECT_EQ(g.outputs[2].usage, "basecolor");

  ASSERT_EQ(g.presets.size(), 1u);
  EXPECT_EQ(g.presets[0].label, "Old");
  // A value takes the type of the input with the same identifier: tint is a color, pattern an
  // enum. unknown2 matches no input and follows its own type 1, two floats; unknown has no type
  // and becomes a float. pattern appears twice and the later 2 wins.
  EXPECT_EQ(g.presets[0].values,
            json::parse(R"({"pattern": 2, "tint": [1.0, 0.0, 0.0], "unknown": 7.0, "unknown2": [3.0, 4.0]})"));
  // The dumped text also tells 7.0 from 7, which the comparison above lets pass, and shows the
  // keys sorted.
  EXPECT_EQ(g.presets[0].values.dump(), R"({"pattern":2,"tint":[1.0,0.0,0.0],"unknown":7.0,"unknown2":[3.0,4.0]})");

  const SbsGraph& b = (*graphs)[1];
  EXPECT_EQ(b.label, "b");
  EXPECT_TRUE(b.inputs.empty());
  EXPECT_TRUE(b.outputs.empty());
  EXPECT_TRUE(b.presets.empty());
}

// Hands over the first element below the root that xml_parse returns. nullopt also follows from a
// failed parse, but the EXPECT has then already failed the test, so a rejected input is not
// confused with bad XML.
std::optional<SbsInput> input_of(const std::string& xml) {
  auto root = xml_parse(xml);
  EXPECT_TRUE(root.has_value()) << root.error().text;
  if (!root || root->children.empty()) return std::nullopt;
  return sbs_input_from_xml(root->children[0]);
}

// The type number and the widget together choose the type: 4 is int by itself, bool with
// togglebutton and enum with combobox. Widget names are matched by case, so "Color" leaves type 3
// a float4.
TEST(SbsInputFromXml, TypesAndDefaults) {
  struct Case {
    const char* xml;
    // The number must fill the attribute apart from spaces and a plus sign. 3x fails, 11 is past
    // the known types, and 4294967296 is 2^32, which would pass as type 0 if it were cut to 32
    // bits.
    const char* type;  // nullptr: left out
    // Integers round half away from zero (2.5 to 3, -2.5 to -3) and stop at the 64-bit limits for
    // 1e30. Lists skip what is no finite number before they are cut or padded to the component
    // count: "inf,nan,5" for two floats gives 5.0, then 0.0. Text types keep "a, b" undivided.
    const char* default_json;
  } cases[] = {
      {R"(<input identifier="i" type="4" default="1"><inputgui widget="togglebutton"/></input>)", "bool", "true"},
      {R"(<input identifier="i" type="4" default="0"><inputgui widget="togglebutton"/></input>)", "bool", "false"},
      {R"(<input identifier="i" type="4"><inputgui widget="togglebutton"/></input>)", "bool", "false"},
      {R"(<input identifier="i" type="4" default="2.6"><inputgui widget="combobox"/></input>)", "enum", "3"},
      {R"(<input identifier="i" type="4" default="-2.5"/>)", "int", "-3"},
      {R"(<input identifier="i" type="4" default="2.5"/>)", "int", "3"},
      {R"(<input identifier="i" type="4" default="1e30"/>)", "int", "9223372036854775807"},
      {R"(<input identifier="i" type="4" default="-1e30"/>)", "int", "-9223372036854775808"},
      {R"(<input identifier="i" type="2" default="0.5,0.5"><inputgui widget="color"/></input>)", "color",
       "[0.5, 0.5, 0.0]"},
      {R"(<input identifier="i" type="3" default="1"><inputgui widget="color"/></input>)", "color",
       "[1.0, 0.0, 0.0, 0.0]"},
      {R"(<input identifier="i" type="3" default="1"><inputgui widget="Color"/></input>)", "float4",
       "[1.0, 0.0, 0.0, 0.0]"},
      {R"(<input identifier="i" type="1" default="1, x, 2"/>)", "float2", "[1.0, 2.0]"},
      {R"(<input identifier="i" type="1" default="1,2,3"/>)", "float2", "[1.0, 2.0]"},
      {R"(<input identifier="i" type="1" default="inf,nan,5"/>)", "float2", "[5.0, 0.0]"},
      {R"(<input identifier="i" type="0"/>)", "float", "0.0"},
      {R"(<input identifier="i" type="0" default=" +1.5e1 "/>)", "float", "15.0"},
      {R"(<input identifier="i" type="6"/>)", "string", "\"\""},
      {R"(<input identifier="i" type="7" default="a, b"/>)", "string", "\"a, b\""},
      {R"(<input identifier="i" type="5" default="img.png"/>)", "image", "\"img.png\""},
      {R"(<input identifier="i" type="10" default="1,2.4,-3.6,4,5"/>)", "int4", "[1, 2, -4, 4]"},
      {R"(<input identifier="i" type="9"/>)", "int3", "[0, 0, 0]"},
      {R"(<input identifier="i" type=" 3 "/>)", "float4", "[0.0, 0.0, 0.0, 0.0]"},
      {R"(<input identifier="i" type="+3"/>)", "float4", "[0.0, 0.0, 0.0, 0.0]"},
      {R"(<input identifier="i" type="-1"/>)", nullptr, ""},
      {R"(<input identifier="i" type=""/>)", nullptr, ""},
      {R"(<input identifier="i" type="11"/>)", nullptr, ""},
      {R"(<input identifier="i" type="4294967296"/>)", nullptr, ""},
      {R"(<input identifier="i" type="3x"/>)", nullptr, ""},
      {R"(<input identifier="i"/>)", nullptr, ""},
      {R"(<input type="0"/>)", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto in = input_of(c.xml);
    if (c.type == nullptr) {
      EXPECT_FALSE(in.has_value());
      continue;
    }
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->type, c.type);
    // Compared as text, because json equality would accept 3 for 3.0.
    EXPECT_EQ(in->defaultValue.dump(), json::parse(c.default_json).dump());
  }
}

TEST(SbsInputFromXml, LabelsWidgetsAndLimits) {
  auto in = input_of(R"(<input identifier="rough" type="0"><inputgui widget="" label="" group="Surface">
      <guiposition min="x" max="2,3" step=""/><guislider min="0" max="1"/></inputgui></input>)");
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->label, "rough");
  EXPECT_EQ(in->widget, std::nullopt);
  EXPECT_EQ(in->group, "Surface");
  // guiposition comes last in the lookup order and decides all three.
  EXPECT_EQ(in->min, std::nullopt);
  // The first number of "2,3" counts; the slider's max of 1 plays no part.
  EXPECT_EQ(in->max, 2.0);
  EXPECT_EQ(in->step, std::nullopt);
  EXPECT_EQ(in->unit, std::nullopt);
  EXPECT_TRUE(in->enumItems.empty());
}

// Usage comes from the first name of the first channel, trimmed and made canonical: " Metalness "
// beats the later ao. A blank first name, as in ";roughness", does not move on to the second but
// falls back to the identifier, and roughness_out matches no known usage, so it stays as it is.
TEST(SbsOutputFromXml, Usages) {
  struct Case {
    const char* xml;
    const char* usage;
  } cases[] = {
      {R"(<output identifier="roughness_out"><outputgui><channels><channel names=";roughness"/></channels></outputgui></output>)",
       "roughness_out"},
      {R"(<output identifier="x"><outputgui><channels><channel names="Normal;height"/></channels></outputgui></output>)",
       "normal"},
      {R"(<output identifier="Base_Color"/>)", "basecolor"},
      {R"(<output identifier=" AmbientOcclusion "/>)", "ao"},
      {R"(<output identifier="x"><outputgui><channels><channel names=" Metalness "/><channel names="ao"/></channels></outputgui></output>)",
       "metallic"},
      {R"(<output identifier="Specular"/>)", "specular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto root = xml_parse(c.xml);
    ASSERT_TRUE(root.has_value()) << root.error().text;
    auto out = sbs_output_from_xml(root->children[0]);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->usage, c.usage);
  }
  auto root = xml_parse(R"(<output label="no id"/>)");
  ASSERT_TRUE(root.has_value());
  EXPECT_FALSE(sbs_output_from_xml(root->children[0]).has_value());
}

TEST(SbsValues, NumberListsAndNumbers) {
  // Kept are 1, -25, 0.5, 3 and 7. Blank parts, x, nan, -inf and the overflowing 1e999 are skipped
  // without ending the list. The three bytes before 7 are a UTF-8 em space, trimmed like a blank;
  // the literal is split there because 7 would otherwise be read as part of the hex escape.
  EXPECT_EQ(sbs_number_list(" 1 ,\t-2.5e1,, x ,1e999,+.5,3.,nan,-inf,\xE2\x80\x83" "7"),
            (std::vector<double>{1.0, -25.0, 0.5, 3.0, 7.0}));
  EXPECT_TRUE(sbs_number_list("").empty());
  // A part counts whole or not at all: 0x10 does not give 0, and 1e does not give 1.
  EXPECT_TRUE(sbs_number_list("0x10,1e,e5,.").empty());
  EXPECT_EQ(sbs_number_value(-0.5, true), json(-1));
  EXPECT_EQ(sbs_number_value(0.49, true), json(0));
  // 9.3e18 lies above 2^63 - 1, about 9.22e18, and is clamped; a plain cast would be undefined.
  EXPECT_EQ(sbs_number_value(9.3e18, true), json(std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(sbs_number_value(2.0, false).is_number_float());
}

// Case, underscores and outer blanks do not matter to the lookup, and synonyms are merged, such as
// Displacement with height and alpha with opacity.
TEST(SbsValues, UsagesAndLabels) {
  struct Usage {
    const char* name;
    const char* usage;
  } usages[] = {
      {"baseColor", "basecolor"}, {"BASE_COLOR", "basecolor"}, {"normal", "normal"},
      {"Displacement", "height"}, {"height", "height"},        {"roughness", "roughness"},
      {"metalness", "metallic"},  {"Metallic", "metallic"},    {"ambient_occlusion", "ao"},
      {"AO", "ao"},               {"alpha", "opacity"},        {"Opacity", "opacity"},
      {"emission", "emissive"},   {" Emissive ", "emissive"},  {" Glossiness ", "glossiness"},
  };
  for (const auto& u : usages) EXPECT_EQ(sbs_usage_canonical(u.name), u.usage) << u.name;

  // The label is what follows the last slash, query included; a URL without a slash is its own
  // label.
  struct Label {
    const char* url;
    const char* label;
  } labels[] = {
      {"pkg:///Brick_Wall?dependency=1234", "Brick_Wall?dependency=1234"},
      {"pkg://pkg://a/b", "b"},
      {"plain", "plain"},
      {"pkg://", ""},
      {"a/b/", ""},
  };
  for (const auto& l : labels) EXPECT_EQ(sbs_graph_label_from_url(l.url), l.label) << l.url;
}

TEST(SbsGraphsFromText, StructureErrors) {
  // The first text has its description below pkg, where it is not looked for. The third leaves its
  // root open, so the parser's own error comes back.
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"<pkg><sbsdescription><graphs/></sbsdescription></pkg>", "xml: no <sbsdescription>"},
      {"<sbsdescription><global/></sbsdescription>", "xml: no <graphs>"},
      {"<sbsdescription><graphs><graph/></graphs>", "xml: unclosed elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = sbs_graphs_from_text(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
}

// ---- whole packages made by 7z ---------------------------------------------

std::expected<std::vector<SbsGraph>, AssetError> describe_package(
    const std::map<std::string, std::string>& files, const std::string& method = "LZMA2") {
  // 7z runs inside src with bare names, so members are stored as brick.xml and not under the
  // scratch path. The directory has to live until the read is over, as the archive is in it.
  ScratchDir dir;
  const auto src = dir / "src";
  // -t7z sets the container explicitly, whatever the file's extension, and -m0 chooses the coder.
  std::vector<std::string> argv = {"7z", "a", "-bd", "-y", "-t7z", "-m0=" + method,
                                   (dir / "pkg.sbsar").string()};
  for (const auto& [name, text] : files) {
    testing::write_file(src / name, to_bytes(text));
    argv.push_back(name);
  }
  run_tool(argv, {}, src);
  auto f = testing::open_file(dir / "pkg.sbsar");
  if (!f) return std::unexpected(AssetError{"cannot open"});
  return sbsar_read_description(f.get());
}

TEST(SbsarReadDescription, ReadsRealPackages) {
  for (const char* method : {"Copy", "LZMA", "LZMA2"}) {
    SCOPED_TRACE(method);
    auto graphs = describe_package({{"brick.xml", kBrick}, {"maps/basecolor.png", std::string(50000, 'p')}},
                                   method);
    ASSERT_TRUE(graphs.has_value()) << graphs.error().text;
    ASSERT_EQ(graphs->size(), 2u);
    EXPECT_EQ((*graphs)[0].label, "Brick Wall");
    EXPECT_EQ((*graphs)[0].inputs.size(), 4u);
  }
}

TEST(SbsarReadDescription, EveryDescriptionMemberGivesItsGraphs) {
  const std::string second =
      R"(<sbsdescription><graphs><graph pkgurl="pkg://second/g2"/></graphs></sbsdescription>)";
  ScratchDir dir;
  const auto src = dir / "src";
  testing::write_file(src / "a.xml", to_bytes(kBrick));
  testing::write_file(src / "b.xml", to_bytes(second));
  // Well-formed XML without a description adds no graphs and no error.
  testing::write_file(src / "other.xml", to_bytes("<readme/>"));
  run_tool({"7z", "a", "-bd", "-y", "-t7z", (dir / "p.sbsar").string(), "a.xml", "b.xml", "other.xml"}, {},
           src);
  auto f = testing::open_file(dir / "p.sbsar");
  auto members = sevenz_extract_members(f.get());
  ASSERT_TRUE(members.has_value()) << members.error().text;
  std::vector<std::string> want;
  // The order of members is 7z's choice, so the expected labels follow the archive and not the
  // command line.
  for (const auto& m : *members) {
    if (m.name == "a.xml") want.insert(want.end(), {"Brick Wall", "b"});
    if (m.name == "b.xml") want.push_back("g2");
  }
  auto graphs = sbsar_read_description(f.get());
  ASSERT_TRUE(graphs.has_value()) << graphs.error().text;
  std::vector<std::string> got;
  for (const auto& g : *graphs) got.push_back(g.label);
  EXPECT_EQ(got, want);
}

TEST(SbsarReadDescription, PackageLevelErrors) {
  const std::string good = R"(<sbsdescription><graphs><graph pkgurl="pkg://g"/></graphs></sbsdescription>)";
  // Members are picked by content: a lone readme element is passed over and leaves an empty list,
  // which is itself an error, while an sbsdescription below x gets its member parsed and then
  // refused. One broken member fails the read even though a.xml is good.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string error;
  } cases[] = {
      {"no XML member", {{"map.png", "png"}}, "sbsar has no description XML"},
      {"XML without a description", {{"readme.xml", "<readme/>"}}, "sbsar description lists no graphs"},
      {"graphs without pkgurl", {{"d.xml", "<sbsdescription><graphs><graph label=\"x\"/></graphs></sbsdescription>"}},
       "sbsar description lists no graphs"},
      {"broken member fails the whole read",
       {{"a.xml", good}, {"b.xml", "<sbsdescription><graphs></sbsdescription>"}}, "xml: mismatched </sbsdescription>"},
      {"description below another element", {{"d.xml", "<x><sbsdescription/></x>"}}, "xml: no <sbsdescription>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = describe_package(c.files);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
  ScratchDir dir;
  // The extension does not count: content with a ZIP signature is refused.
  testing::write_file(dir / "not.sbsar", to_bytes("PK\x03\x04 a zip file, not a material package at all"));
  auto f = testing::open_file(dir / "not.sbsar");
  auto r = sbsar_read_description(f.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "not a 7z archive");
}

}  // namespace
}  // namespace novra::assets::sbsar
