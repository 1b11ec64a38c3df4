#pragma once
// Sets or removes an environment variable for the life of the object.
#include <optional>
#include <string>

namespace novra::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // nullptr removes it
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace novra::testing
