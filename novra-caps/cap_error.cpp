/*
 * Wraps an error's text according to its kind. With no default label, compilers can warn about a
 * kind without a case; the last return covers values outside the enumeration.
 */
#include "novra-caps/cap_error.hpp"

namespace novra::caps {

std::string fmt_cap_error(const CapError& e) {
  switch (e.kind) {
    case CapError::Kind::NotBound: return "fs alias '" + e.text + "' is not bound";
    case CapError::Kind::Denied: return "denied: " + e.text;
    case CapError::Kind::Placeholder: return "'" + e.text + "' is a cloud placeholder \xE2\x80\x94 reading would hydrate it";
    case CapError::Kind::Io: return "io: " + e.text;
    case CapError::Kind::Invalid: return e.text;
  }
  return e.text;
}

}  // namespace novra::caps
