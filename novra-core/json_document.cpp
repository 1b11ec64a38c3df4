#include "novra-core/json_document.hpp"

#include <fmt/format.h>

#include "novra-core/json_number.hpp"

namespace novra::core::json {
namespace {

const void* storage_of(const nlohmann::json& v) {
  if (v.is_object()) return &v.get_ref<const nlohmann::json::object_t&>();
  if (v.is_array()) return &v.get_ref<const nlohmann::json::array_t&>();
  return nullptr;
}

// Quotes a text the way error messages show found strings.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<const Document::Repeat*> Document::repeats_in(const nlohmann::json& v) const {
  std::vector<const Repeat*> out;
  const void* storage = storage_of(v);
  if (storage == nullptr) return out;
  for (const auto& [at, repeat] : repeats_)
    if (at == storage) out.push_back(&repeat);
  return out;
}

const Document::Deep* Document::deep(const nlohmann::json& v) const {
  if (deep_.empty()) return nullptr;
  auto it = deep_.find(storage_of(v));
  return it == deep_.end() ? nullptr : &it->second;
}

std::optional<ValueRef> ValueRef::member(std::string_view key) const {
  if (!v_->is_object()) return std::nullopt;
  const auto& object = v_->get_ref<const nlohmann::json::object_t&>();
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return ValueRef(doc_, &it->second, it->first);
}

bool ValueRef::repeats(std::string_view key) const {
  if (doc_ == nullptr) return false;
  for (const Document::Repeat* repeat : doc_->repeats_in(*v_))
    if (repeat->key == key) return true;
  return false;
}

double ValueRef::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Float: return *v_->get_ptr<const double*>();
    default: return 0.0;
  }
}

Error ValueRef::error(std::string message) const {
  if (doc_ == nullptr) return Error{std::move(message)};
  return doc_->error_at(doc_->place_of(v_).end, std::move(message));
}

Error ValueRef::key_error(std::string message) const {
  if (doc_ == nullptr) return Error{std::move(message)};
  return doc_->error_at(doc_->place_of(v_).key_end, std::move(message));
}

Error ValueRef::begin_error(std::string message) const {
  if (doc_ == nullptr) return Error{std::move(message)};
  return doc_->error_at(doc_->place_of(v_).begin, std::move(message));
}

std::string ValueRef::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", as_int());
    case Kind::UInt: return fmt::format("integer `{}`", as_uint());
    case Kind::Float: return "floating point `" + format_double(as_double()) + "`";
    case Kind::String: return "string " + quoted(as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace novra::core::json
