#include "novra-core/json_read.hpp"

#include <nlohmann/json.hpp>

namespace novra::core::json {

Result<Record> Record::open(ValueRef v, std::string_view name, std::span<const std::string_view> fields) {
  if (!v.is_object() && !v.is_array()) return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
  TRY(check_depth(v));
  Record r(v, name, fields);
  if (v.is_array()) {
    if (v.size() > fields.size())
      return std::unexpected(v.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
    std::size_t i = 0;
    for (auto it = v.children().begin(); it != v.children().end(); ++it, ++i) r.slots_[i] = (*it).index();
    return r;
  }
  for (ValueRef member : v.children()) {
    std::size_t i = r.index_of(member.key());
    if (i == fields.size()) {
      r.unknown_.push_back(member.index());
      continue;
    }
    if (r.slots_[i] != kNoNode)
      return std::unexpected(member.key_error(fmt::format("duplicate field `{}`", fields[i])));
    r.slots_[i] = member.index();
  }
  return r;
}

std::size_t Record::index_of(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return i;
  return fields_.size();
}

std::optional<ValueRef> Record::get(std::string_view field) const {
  std::size_t i = index_of(field);
  if (i == fields_.size() || slots_[i] == kNoNode) return std::nullopt;
  return ValueRef(&value_.document(), slots_[i]);
}

std::vector<ValueRef> Record::unknown_members() const {
  std::vector<ValueRef> out;
  out.reserve(unknown_.size());
  for (std::uint32_t index : unknown_) out.emplace_back(&value_.document(), index);
  return out;
}

Error Record::missing(std::string_view field) const {
  if (value_.is_array())
    return value_.error(
        fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), name_, fields_.size()));
  return value_.error(fmt::format("missing field `{}`", field));
}

Result<nlohmann::json> read_free_value(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null: return nlohmann::json(nullptr);
    case Kind::Bool: return nlohmann::json(v.as_bool());
    case Kind::Int: return nlohmann::json(v.as_int());
    case Kind::UInt: return nlohmann::json(v.as_uint());
    case Kind::Float: return nlohmann::json(v.as_double());
    case Kind::String: return nlohmann::json(std::string(v.as_string()));
    case Kind::Array: {
      TRY(check_depth(v));
      nlohmann::json out = nlohmann::json::array();
      for (ValueRef element : v.children()) out.push_back(TRY(read_free_value(element)));
      return out;
    }
    case Kind::Object: {
      TRY(check_depth(v));
      nlohmann::json out = nlohmann::json::object();
      for (ValueRef member : v.children()) out[std::string(member.key())] = TRY(read_free_value(member));
      return out;
    }
  }
  return nlohmann::json();
}

Result<nlohmann::json> Reader<nlohmann::json>::read(ValueRef v) { return read_free_value(v); }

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
