/*
 * Feeds short XML texts to the parser and compares the outcome with a compact string, so that one
 * table row can pin a whole tree or an error text. The parser returns a holder element whose
 * children are the document's top-level elements, and parse_dump turns either those or the error
 * into the string that the tree and error tables compare. Entity decoding, the lookups by name and
 * the nesting bound are also tested by direct calls.
 */
#include "novra-assets/sbsar/xml.hpp"

#include <gtest/gtest.h>

namespace novra::assets::sbsar {
namespace {

// A compact form of a tree: name{k=v,...}(children), the root's children
// joined by spaces.
std::string dump(const XmlElement& e) {
  // Names and values go in unescaped and in stored order, so duplicates stay visible and "a{word
  // x=1}" means one attribute whose name is "word x".
  std::string out = e.name;
  if (!e.attrs.empty()) {
    out += "{";
    for (std::size_t i = 0; i < e.attrs.size(); ++i) {
      if (i > 0) out += ",";
      out += e.attrs[i].first + "=" + e.attrs[i].second;
    }
    out += "}";
  }
  if (!e.children.empty()) {
    out += "(";
    for (std::size_t i = 0; i < e.children.size(); ++i) {
      if (i > 0) out += " ";
      out += dump(e.children[i]);
    }
    out += ")";
  }
  return out;
}

std::string parse_dump(std::string_view text) {
  auto r = xml_parse(text);
  // The "ERROR " prefix lets one table hold both trees and failures. The holder's own name is not
  // printed: two top-level elements give "a b".
  if (!r) return "ERROR " + r.error().text;
  std::string out;
  for (std::size_t i = 0; i < r->children.size(); ++i) {
    if (i > 0) out += " ";
    out += dump(r->children[i]);
  }
  return out;
}

// The rows pin a lenient parser. A word without "=" is dropped at the end of a tag but joins the
// name of an attribute that follows it. A slash closes the element only outside quotes, so x="1/"
// leaves it open. "<!-->" and "<?>" each count as complete, and text content leaves no trace in
// the tree.
TEST(XmlParse, TreesOfElementsAndAttributes) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"<a/>", "a"},
      {"<a />", "a"},
      {"<a//>", "a"},
      {"<a x=\"1/\">", "ERROR xml: unclosed elements"},
      {"<a x=\"1/\"></a>", "a{x=1/}"},
      {"<a x=\"p>q\" y='r'/>", "a{x=p>q,y=r}"},
      {"<a x='say \"hi\"' y=\"it's\"/>", "a{x=say \"hi\",y=it's}"},
      {"<a x = \"1\"\ty\n=\n'2'/>", "a{x=1,y=2}"},
      {"<a x=\"1\" flag other/>", "a{x=1}"},
      {"<a word x=\"1\"/>", "a{word x=1}"},
      {"<a x=\"1\" x=\"2\"/>", "a{x=1,x=2}"},
      {"<a x=\"\"/>", "a{x=}"},
      {"<r><b/><c k=\"v\"><d/></c></r>", "r(b c{k=v}(d))"},
      {"<a></a><b/>", "a b"},
      {"text <a>inner &amp; text</a> tail", "a"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<a/>", "a"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "a"},
      {"<a><![CDATA[<b>not an element</b>]]></a>", "a"},
      {"<a><!-- <b/> --></a>", "a"},
      {"<!--><a/>", "a"},
      {"<?><a/>", "a"},
      {"<a></a >", "a"},
      {"<a>< /a>", "ERROR xml: empty tag name"},
      {"<a\xC2\xA0x=\"1\"/>", "a{x=1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dump(c.text), c.tree);
  }
}

// A closing tag is checked against the innermost open element, so "<a><b></a>" complains about
// </a>, not about the missing </b>. A ">" inside quotes does not end a tag, and a quote is closed
// only by its own kind, which is why x='1"/> runs to the end of the text.
TEST(XmlParse, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"<!-- never closed", "xml: unterminated comment"},
      {"<a><![CDATA[ open", "xml: unterminated CDATA"},
      {"<?xml version", "xml: unterminated PI"},
      {"<!DOCTYPE a", "xml: unterminated declaration"},
      {"<", "xml: unterminated tag"},
      {"<a", "xml: unterminated tag"},
      {"<a x=\">\"", "xml: unterminated tag"},
      {"</a>", "xml: mismatched </a>"},
      {"<a></b>", "xml: mismatched </b>"},
      {"<a></ b >", "xml: mismatched </b>"},
      {"<>", "xml: empty tag name"},
      {"< a/>", "xml: empty tag name"},
      {"<a x=/>", "xml: attribute without value"},
      {"<a x= />", "xml: attribute without value"},
      {"<a x=1/>", "xml: unquoted attribute"},
      {"<a x='1/>", "xml: unterminated tag"},
      {"<a x='1\"/>", "xml: unterminated tag"},
      {"<a><b></a>", "xml: mismatched </a>"},
      {"<a>", "xml: unclosed elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dump(c.text), std::string("ERROR ") + c.error);
  }
}

TEST(XmlParse, UnterminatedAttributeValue) {
  // The tag scan closes quotes, so only a quote that is opened after the
  // "=" and never closed within the tag can reach this text: one inside an
  // earlier quoted run of the same tag.
  EXPECT_EQ(parse_dump("<a x='y' z=\"w'>\"/>"), "a{x=y,z=w'>}");
  // The tag scan sees two closed runs, 'k=' and "1". The attribute step instead finds its "="
  // inside the first run, takes the quote after it as an opening one and meets no second single
  // quote before the tag ends.
  EXPECT_EQ(parse_dump("<a 'k=' v=\"1\"/>"), "ERROR xml: unterminated attribute");
}

TEST(XmlParse, NestingIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  auto ok = xml_parse(nested(256));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  int depth = 0;
  // The walk starts at the holder, which is not counted, so 256 steps down are 256 real elements.
  for (const XmlElement* e = &*ok; !e->children.empty(); e = &e->children[0]) ++depth;
  EXPECT_EQ(depth, 256);

  auto deep = xml_parse(nested(257));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text, "xml: nesting too deep");

  // Self-closing elements at the limit do not open anything.
  std::string leaf;
  // The leaf sits at level 257, one deeper than an opening tag may go.
  for (int i = 0; i < 256; ++i) leaf += "<e>";
  leaf += "<leaf/>";
  for (int i = 0; i < 256; ++i) leaf += "</e>";
  EXPECT_TRUE(xml_parse(leaf).has_value());

  // Many unclosed openers stop at the bound instead of growing the stack.
  std::string openers;
  for (int i = 0; i < 200000; ++i) openers += "<e>";
  auto hostile = xml_parse(openers);
  ASSERT_FALSE(hostile.has_value());
  // "Too deep" rather than "unclosed elements" shows that the bound is checked at the opening tag,
  // before the end of the text is reached.
  EXPECT_EQ(hostile.error().text, "xml: nesting too deep");
}

// Whatever cannot be decoded stays as written and is never an error: unknown names, a missing
// semicolon, a minus sign, surrogates and values above 0x10FFFF. Eight digits still decode but
// nine do not.
TEST(XmlDecodeEntities, ReferencesInAttributeValues) {
  struct Case {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"a&#65;b&#x42;c&#X43;", "aAbBcC"},
      {"&#x+41;&#+65;", "AA"},
      {"&#xe9;&#233;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      {"&#0;", std::string_view("\0", 1).data()},
      {"&nbsp;", "&nbsp;"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"&amp", "&amp"},
      {"&#;&#x;&#+;&#-1;&#x-1;", "&#;&#x;&#+;&#-1;&#x-1;"},
      {"&#12a;", "&#12a;"},
      {"&#xD800;&#xDFFF;", "&#xD800;&#xDFFF;"},
      {"&#x110000;", "&#x110000;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#00000065;", "A"},
      {"&#000000065;", "&#000000065;"},
      {"&&amp;", "&&"},
      {"&lt", "&lt"},
      {"&#x41", "&#x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // As a C string the expected NUL would read as empty, so that row's one-byte result is built
    // here.
    const std::string want = std::string(c.value) == "&#0;" ? std::string(1, '\0') : c.decoded;
    EXPECT_EQ(xml_decode_entities(c.value), want);
  }
  // The parser hands out attribute values already decoded, so callers must not decode them a
  // second time.
  EXPECT_EQ(parse_dump("<a v=\"x &lt; y &amp;&amp; &nbsp;\"/>"), "a{v=x < y && &nbsp;}");
}

// An empty value is found as "", which differs from nullopt for a missing one. With duplicates the
// first wins, and names are case-sensitive.
TEST(XmlLookups, FirstMatchAndEmptyValues) {
  auto r = xml_parse("<r a=\"\" b=\"1\" b=\"2\"><c n=\"1\"/><d/><c n=\"2\"/></r>");
  ASSERT_TRUE(r.has_value());
  const XmlElement* root = xml_child(*r, "r");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(xml_attr(*root, "a"), std::optional<std::string_view>(""));
  EXPECT_EQ(xml_attr(*root, "b"), std::optional<std::string_view>("1"));
  EXPECT_EQ(xml_attr(*root, "B"), std::nullopt);
  const XmlElement* c = xml_child(*root, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(xml_attr(*c, "n"), std::optional<std::string_view>("1"));
  EXPECT_EQ(xml_child(*root, "C"), nullptr);
}

}  // namespace
}  // namespace novra::assets::sbsar
