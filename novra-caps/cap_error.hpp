#pragma once
// The error of the capability services (data store, blob pool, file roots).
// It never leaves the process as a structure: callers report its text.
#include <string>

namespace novra::caps {

struct CapError {
  enum class Kind { NotBound, Denied, Placeholder, Io, Invalid };
  Kind kind;
  std::string text;  // the alias, message or path the variant carries

  static CapError not_bound(std::string alias) { return {Kind::NotBound, std::move(alias)}; }
  static CapError denied(std::string message) { return {Kind::Denied, std::move(message)}; }
  static CapError placeholder(std::string path) { return {Kind::Placeholder, std::move(path)}; }
  static CapError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // A record that does not read or write; the text is the whole message.
  static CapError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  bool operator==(const CapError&) const = default;
};

// "fs alias 'x' is not bound", "denied: ...", "'p' is a cloud placeholder — reading would hydrate it", "io: ...",
// or an invalid record's message as it is.
std::string fmt_cap_error(const CapError& error);

}  // namespace novra::caps
