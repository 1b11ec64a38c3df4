/*
 * Builds a tree of XmlElement from XML text in one forward scan, and looks up children and
 * attributes in the result. The parser jumps from one '<' to the next and keeps the open elements
 * on an explicit stack whose bottom entry is the unnamed root. A start tag has its attributes read
 * and is pushed; its end tag pops it and moves it into its parent. Attribute values pass through
 * the entity decoder when they hold an '&'. Malformed markup ends the parse with an error, whereas
 * an unknown reference stays as plain text.
 */
#include "novra-core/text.hpp"
#include "novra-assets/sbsar/xml.hpp"

#include <cstdint>

#include "novra-assets/sbsar/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets::sbsar {
namespace {

// The root container takes one slot, so 256 elements can be open at once. Self-closing elements
// are not pushed and do not count.
constexpr std::size_t kMaxStack = 257;
// Largest distance from '&' to ';', which leaves nine bytes for the name. The longest plain form,
// "&#x10FFFF;", has a distance of 9 and fits.
constexpr std::size_t kMaxReferenceReach = 10;


int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v;
}

// The replacement of one reference name, or nothing when it is not one.
std::optional<std::string> reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.empty() || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  // One leading plus is accepted, so "#+65" gives "A" just as "#65" does.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t cp = 0;  // at most nine bytes of digits: cannot overflow
  for (char c : digits) {
    const int v = digit_value(c, base);
    if (v < 0) return std::nullopt;
    cp = cp * base + static_cast<unsigned>(v);
  }
  // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form; the
  // caller then keeps the reference as text.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string out;
  core::append_utf8(out, static_cast<char32_t>(cp));
  return out;
}

// The position of the first white-space character, or the end.
std::size_t first_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (sbs_space_len_at(s, i) != 0) return i;
  }
  return s.size();
}

// Consumes `rest` from the front, one name="value" pair per round, and appends to `e`. For ` a="1"
// b='x&lt;y'` it adds (a, 1) and (b, x<y).
std::expected<void, AssetError> read_attributes(std::string_view rest, XmlElement& e) {
  for (;;) {
    rest = sbs_trim_start(rest);
    const std::size_t eq = rest.find('=');
    // Without a further '=' the remainder is ignored, so a lone word such as in <a disabled> gives
    // neither an attribute nor an error.
    if (eq == std::string_view::npos) return {};
    const std::string_view name = sbs_trim(rest.substr(0, eq));
    rest = sbs_trim_start(rest.substr(eq + 1));
    if (rest.empty()) return novra::fail<AssetError>("xml: attribute without value");
    const char quote = rest[0];
    if (quote != '"' && quote != '\'') return novra::fail<AssetError>("xml: unquoted attribute");
    // The search starts after the opening quote and looks for the same kind, so the other kind may
    // appear inside the value.
    const std::size_t close = rest.find(quote, 1);
    if (close == std::string_view::npos) return novra::fail<AssetError>("xml: unterminated attribute");
    const std::string_view raw = rest.substr(1, close - 1);
    e.attrs.emplace_back(std::string(name), raw.find('&') == std::string_view::npos
                                                ? std::string(raw)
                                                : xml_decode_entities(raw));
    rest = rest.substr(close + 1);
  }
}

}  // namespace

// Works in a single pass and never rescans its output: "&amp;lt;" becomes "&lt;", not "<".
std::string xml_decode_entities(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, amp - i));
    const std::size_t semi = value.find(';', amp + 1);
    if (semi != std::string_view::npos && semi - amp <= kMaxReferenceReach) {
      if (auto r = reference(value.substr(amp + 1, semi - amp - 1))) {
        out += *r;
        i = semi + 1;
        continue;
      }
    }
    // Copies just the '&' and resumes right behind it, so a reference that starts inside the
    // rejected stretch is still found: "&&lt;" gives "&<".
    out += '&';
    i = amp + 1;
  }
  return out;
}

// stack.back() is the innermost open element and stack.front() the root. Text without any tag
// yields a root with no children.
std::expected<XmlElement, AssetError> xml_parse(std::string_view text) {
  std::vector<XmlElement> stack(1);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    const std::string_view at = text.substr(lt);
    // Comments and CDATA must be recognised before the general "<!" case, which ends at the first
    // '>' and would stop inside their content.
    if (at.size() >= 4 && at.starts_with("<!--")) {
      const std::size_t end = text.find("-->", lt);
      if (end == std::string_view::npos) return novra::fail<AssetError>("xml: unterminated comment");
      pos = end + 3;
      continue;
    }
    if (at.size() >= 9 && at.starts_with("<![CDATA[")) {
      const std::size_t end = text.find("]]>", lt + 9);
      if (end == std::string_view::npos) return novra::fail<AssetError>("xml: unterminated CDATA");
      pos = end + 3;
      continue;
    }
    if (at.starts_with("<?")) {
      const std::size_t end = text.find("?>", lt);
      if (end == std::string_view::npos) return novra::fail<AssetError>("xml: unterminated PI");
      pos = end + 2;
      continue;
    }
    if (at.starts_with("<!")) {
      const std::size_t end = text.find('>', lt);
      if (end == std::string_view::npos) return novra::fail<AssetError>("xml: unterminated declaration");
      pos = end + 1;
      continue;
    }

    // Finds the '>' that ends the tag while skipping quoted ones, so <a t="x>y"> is taken as one
    // tag.
    std::size_t gt = lt + 1;
    char quote = 0;
    for (; gt < text.size(); ++gt) {
      const char c = text[gt];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (gt >= text.size()) return novra::fail<AssetError>("xml: unterminated tag");
    std::string_view content = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;

    if (content.starts_with('/')) {
      const std::string_view name = sbs_trim(content.substr(1));
      // The element is moved out before the pop destroys its slot. A stray end tag pops the root
      // itself, which leaves the stack empty and is reported as a mismatch.
      XmlElement closed = std::move(stack.back());
      stack.pop_back();
      if (stack.empty() || closed.name != name)
        return novra::fail<AssetError>("xml: mismatched </" + std::string(name) + ">");
      stack.back().children.push_back(std::move(closed));
      continue;
    }

    // Has to be noted before the slashes are stripped. In <a b="c/"> the content ends with a
    // quote, so that tag is not self-closing.
    const bool self_closing = content.ends_with('/');
    while (content.ends_with('/')) content.remove_suffix(1);
    const std::size_t name_end = first_space(content);
    // Catches "<>" and "< a>", where no name directly follows the '<'.
    if (name_end == 0) return novra::fail<AssetError>("xml: empty tag name");
    XmlElement e;
    e.name = std::string(content.substr(0, name_end));
    TRY(read_attributes(content.substr(name_end), e));
    if (self_closing) {
      stack.back().children.push_back(std::move(e));
      continue;
    }
    if (stack.size() >= kMaxStack) return novra::fail<AssetError>("xml: nesting too deep");
    stack.push_back(std::move(e));
  }
  // Anything above the root at this point is an element whose end tag never came.
  if (stack.size() != 1) return novra::fail<AssetError>("xml: unclosed elements");
  return std::move(stack.front());
}

// Gives the first match among direct children, or null. The pointer refers into `e` and dies with
// it or when its children are changed.
const XmlElement* xml_child(const XmlElement& e, std::string_view name) {
  for (const auto& c : e.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The first of duplicate attributes wins. An empty value is distinct from a missing attribute, and
// the view is valid only while `e` keeps that string.
std::optional<std::string_view> xml_attr(const XmlElement& e, std::string_view name) {
  for (const auto& [k, v] : e.attrs) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace novra::assets::sbsar
