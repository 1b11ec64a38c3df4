/*
 * Gives typed access to a parsed value tree through ValueRef, a non-owning pair of document and
 * value pointers, and ties each value back to its text for errors. The accessors don't throw on a
 * value of another type but return false, 0 or an empty view, so kind() tells a real zero from a
 * mismatch. Repeats and over-deep containers are looked up by the address of a container's
 * storage, which identifies it even after its value has moved. A ValueRef without a document
 * reports no repeats, and its errors have no place.
 */
#include "novra-core/json_document.hpp"

#include <cstring>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-core/json_number.hpp"

namespace novra::core::json {
namespace {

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

using Object = nlohmann::json::object_t;
using MemberPos = Object::const_iterator;
// Iterator in the header keeps a map position in a pointer-sized byte array. Copying it there with
// memcpy, and never destroying it, is valid only while these conditions hold, so a library whose
// iterators differ must stop the build here.
static_assert(sizeof(MemberPos) == sizeof(void*) && alignof(MemberPos) <= alignof(void*) &&
              std::is_trivially_copyable_v<MemberPos> && std::is_trivially_destructible_v<MemberPos>);

MemberPos member_pos(const unsigned char* bytes) {
  MemberPos pos;
  std::memcpy(static_cast<void*>(&pos), bytes, sizeof pos);
  return pos;
}

void set_member_pos(unsigned char* bytes, MemberPos pos) { std::memcpy(bytes, static_cast<const void*>(&pos), sizeof pos); }

}  // namespace

// Defined here because the header only declares nlohmann::json, and destroying the unique_ptr that
// holds it needs the complete type.
Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Needs a document that holds a value: in a default-made or moved-from one value_ is a null
// pointer.
nlohmann::json Document::release() { return std::exchange(*value_, nullptr); }

nlohmann::json Document::take(ValueRef v) {
  // A value from elsewhere is copied, because this document has no right to empty it.
  if (v.document() != this) return v.json();
  // The value belongs to this document's own tree, which is not const.
  return std::exchange(const_cast<nlohmann::json&>(v.json()), nullptr);
}

const void* Document::storage_of(const nlohmann::json& v) {
  // The address is that of the map or vector on the heap, not of the json object, since moving a
  // json hands over that pointer unchanged.
  if (v.is_object()) return &v.get_ref<const nlohmann::json::object_t&>();
  if (v.is_array()) return &v.get_ref<const nlohmann::json::array_t&>();
  return nullptr;
}

Kind ValueRef::kind() const {
  using T = nlohmann::json::value_t;
  switch (v_->type()) {
    case T::boolean: return Kind::Bool;
    case T::number_integer: return Kind::Int;
    case T::number_unsigned:
      // The library's signed and unsigned types are folded by range: an unsigned 5 is Int, while
      // 9223372036854775808, one above INT64_MAX, is UInt.
      return *v_->get_ptr<const std::uint64_t*>() <= static_cast<std::uint64_t>(INT64_MAX) ? Kind::Int : Kind::UInt;
    case T::number_float: return Kind::Float;
    case T::string: return Kind::String;
    case T::array: return Kind::Array;
    case T::object: return Kind::Object;
    default: return Kind::Null;
  }
}

bool ValueRef::is_null() const { return v_->is_null(); }
bool ValueRef::is_object() const { return v_->is_object(); }
bool ValueRef::is_array() const { return v_->is_array(); }
bool ValueRef::is_string() const { return v_->is_string(); }

bool ValueRef::as_bool() const {
  const bool* b = v_->get_ptr<const bool*>();
  return b && *b;
}

std::int64_t ValueRef::as_int() const {
  if (const auto* i = v_->get_ptr<const std::int64_t*>()) return *i;
  // A number above INT64_MAX wraps to a negative one, so check for Kind::UInt before relying on
  // the result.
  if (const auto* u = v_->get_ptr<const std::uint64_t*>()) return static_cast<std::int64_t>(*u);
  return 0;
}

std::uint64_t ValueRef::as_uint() const {
  if (const auto* u = v_->get_ptr<const std::uint64_t*>()) return *u;
  if (const auto* i = v_->get_ptr<const std::int64_t*>()) return static_cast<std::uint64_t>(*i);
  return 0;
}

std::string_view ValueRef::as_string() const {
  const std::string* s = v_->get_ptr<const std::string*>();
  return s ? std::string_view(*s) : std::string_view();
}

std::uint32_t ValueRef::size() const { return v_->is_structured() ? static_cast<std::uint32_t>(v_->size()) : 0; }

// For a scalar or null both iterators keep index 0 and compare equal, so a loop over the children
// runs zero times.
ValueRef::Children ValueRef::children() const {
  Children c;
  c.b.doc_ = c.e.doc_ = doc_;
  c.b.container_ = c.e.container_ = v_;
  if (v_->is_object()) {
    const Object& object = v_->get_ref<const Object&>();
    set_member_pos(c.b.member_, object.begin());
    set_member_pos(c.e.member_, object.end());
  } else if (v_->is_array()) {
    c.e.index_ = v_->size();
  }
  return c;
}

ValueRef ValueRef::Iterator::operator*() const {
  if (container_->is_object()) {
    // The key is a view of the map's own string, so it lasts only as long as that member stays in
    // the map.
    const auto& [key, value] = *member_pos(member_);
    return ValueRef(doc_, &value, key);
  }
  return ValueRef(doc_, &(*container_)[index_]);
}

ValueRef::Iterator& ValueRef::Iterator::operator++() {
  if (container_->is_object())
    set_member_pos(member_, std::next(member_pos(member_)));
  else
    ++index_;
  return *this;
}

bool ValueRef::Iterator::operator==(const Iterator& other) const {
  // The null test lets default-made iterators be compared; they have no container and fall through
  // to their equal indices.
  if (container_ != nullptr && container_->is_object()) return member_pos(member_) == member_pos(other.member_);
  return index_ == other.index_;
}

std::vector<const Document::Repeat*> Document::repeats_in(const nlohmann::json& v) const {
  std::vector<const Repeat*> out;
  const void* storage = storage_of(v);
  if (storage == nullptr) return out;
  // A scan over the repeats of the whole document, which keeps the order in which they were noted.
  for (const auto& [at, repeat] : repeats_)
    if (at == storage) out.push_back(&repeat);
  return out;
}

const Document::Deep* Document::deep(const nlohmann::json& v) const {
  if (deep_.empty()) return nullptr;
  // A scalar looks up a null address, as storage_of() gives it no storage.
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
  // Looks only at this object's own repeats; a name repeated in a nested object belongs to that
  // object's storage.
  for (const Document::Repeat* repeat : doc_->repeats_in(*v_))
    if (repeat->key == key) return true;
  return false;
}

double ValueRef::as_double() const {
  // Goes by kind() so that each integer is converted from the accessor that holds it without
  // wrapping: 2^63 goes through as_uint().
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Float: return *v_->get_ptr<const double*>();
    default: return 0.0;
  }
}

Error ValueRef::error(std::string message) const {
  if (doc_ == nullptr) return Error{std::move(message)};
  // Place counts include the byte itself, so `end` is passed on as the number of bytes consumed.
  // The search goes by the address v_, so it must point into this document's tree, not at a copy.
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
