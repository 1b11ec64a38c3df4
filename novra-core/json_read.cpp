/*
 * Checks parsed JSON values against what a caller expects and hands them over as records, free
 * values, strings or variant indexes. Opening a record sorts the members into one slot per field,
 * and later lookups go through those slots. The record keeps pointers and views into the document
 * and the caller's field list, so both must outlive it. Failures come back as errors, most of them
 * placed at the offending value.
 */
#include "novra-core/json_read.hpp"

#include <nlohmann/json.hpp>

namespace novra::core::json {

Result<Record> Record::open(ValueRef v, std::string_view name, std::span<const std::string_view> fields) {
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
  TRY(check_depth(v));
  Record r(v, name, fields);
  const Document* doc = v.document();
  if (v.is_array()) {
    // A shorter array is accepted here: [true] for two fields leaves slot 1 null, which only
    // matters once that field is asked for.
    if (v.size() > fields.size())
      return std::unexpected(v.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
    std::size_t i = 0;
    for (const nlohmann::json& element : v.json()) r.slots_[i++] = &element;
    return r;
  }
  // The object holds just the last value of a repeated name, so duplicates can be found only in
  // the document's notes. Repeats of names that are not fields pass.
  if (doc != nullptr)
    for (const Document::Repeat* repeat : doc->repeats_in(v.json())) {
      std::size_t i = r.index_of(repeat->key);
      if (i != fields.size())
        return std::unexpected(doc->error_at(repeat->key_end, fmt::format("duplicate field `{}`", fields[i])));
    }
  for (const auto& [key, value] : v.json().get_ref<const nlohmann::json::object_t&>()) {
    std::size_t i = r.index_of(key);
    if (i == fields.size())
      r.unknown_.emplace_back(key, &value);
    else
      r.slots_[i] = &value;
  }
  return r;
}

// Returns fields_.size() when the name is no field; callers must test for that before indexing
// slots_.
std::size_t Record::index_of(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i;
  return fields_.size();
}

std::optional<ValueRef> Record::get(std::string_view field) const {
  std::size_t i = index_of(field);
  if (i == fields_.size() || slots_[i] == nullptr) return std::nullopt;
  // Array elements have no name, so their key is empty.
  return ValueRef(value_.document(), slots_[i], value_.is_object() ? fields_[i] : std::string_view());
}

std::vector<ValueRef> Record::unknown_members() const {
  std::vector<ValueRef> out;
  out.reserve(unknown_.size());
  for (const auto& [key, value] : unknown_) out.emplace_back(value_.document(), value, key);
  return out;
}

Error Record::missing(std::string_view field) const {
  if (value_.is_array())
    return value_.error(
        fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), name_, fields_.size()));
  return value_.error(fmt::format("missing field `{}`", field));
}

namespace {

Result<void> check_free_value(ValueRef v) {
  const Document* doc = v.document();
  // The document's greatest depth lets ordinary documents skip the walk.
  if (doc != nullptr && doc->max_depth() > kMaxDepth && v.json().is_structured()) {
    // The first container too deep in the order of the text.
    const Document::Deep* first = nullptr;
    // An explicit stack keeps deep nesting off the call stack. It visits the last child first, so
    // the smallest begin has to be picked by comparison.
    std::vector<const nlohmann::json*> todo{&v.json()};
    while (!todo.empty()) {
      const nlohmann::json* at = todo.back();
      todo.pop_back();
      if (!at->is_structured()) continue;
      if (const Document::Deep* deep = doc->deep(*at)) {
        if (first == nullptr || deep->begin < first->begin) first = deep;
        continue;  // what it holds begins after it
      }
      for (const nlohmann::json& child : *at) todo.push_back(&child);
    }
    if (first != nullptr) return std::unexpected(doc->error_at(first->begin, "recursion limit exceeded"));
  }
  return {};
}

}  // namespace

Result<nlohmann::json> read_free_value(ValueRef v) {
  TRY(check_free_value(v));
  return v.json();
}

Result<nlohmann::json> take_free_value(Document& doc, ValueRef v) {
  TRY(check_free_value(v));
  return doc.take(v);
}

Result<std::string> take_string(Document& doc, ValueRef v) {
  // The kind is checked before taking, so a refused value stays in the document.
  if (v.kind() != Kind::String) return std::unexpected(invalid_type(v, Reader<std::string>::expected));
  return std::move(doc.take(v).get_ref<std::string&>());
}

Result<nlohmann::json> Reader<nlohmann::json>::read(ValueRef v) { return read_free_value(v); }

// Returns the index into names: with names "a" and "b", both "b" and {"b": null} give 1, while
// {"b": 2} is refused as an invalid type.
Result<std::size_t> read_variant(ValueRef v, std::span<const std::string_view> names) {
  auto unknown = [&](ValueRef at, std::string_view found) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
    return std::unexpected(at.error(fmt::format("unknown variant `{}`, expected one of {}", found, list)));
  };
  auto find = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return names.size();
  };
  if (v.is_string()) {
    std::size_t i = find(v.as_string());
    if (i == names.size()) return unknown(v, v.as_string());
    return i;
  }
  if (v.is_object() && v.size() == 1) {
    ValueRef member = *v.children().begin();
    std::size_t i = find(member.key());
    if (i == names.size()) return unknown(member, member.key());
    if (!member.is_null()) return std::unexpected(invalid_type(member, "unit variant"));
    return i;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace novra::core::json
