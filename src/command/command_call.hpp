#pragma once
// One call as the command body sees it: the arguments already read and
// checked, the caller, the application, the looked-up state and, for the
// raw-body commands, the request's bytes and headers.
#include <any>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/caller_rule.hpp"
#include "src/command/command_def.hpp"

namespace novra::app {

using ArgValue = std::variant<std::monostate,  // an optional argument left out
                              std::string, bool, std::uint64_t, std::vector<std::string>, std::vector<std::uint8_t>,
                              nlohmann::json, shell::Channel, std::any>;

template <typename T, typename V>
struct is_alternative;
template <typename T, typename... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

class CommandCall {
 public:
  CommandCall(const CommandDef& def, shell::IpcRequest request, AppHandle& app)
      : def_(def), request_(std::move(request)), app_(app) {}

  std::string_view name() const { return def_.name; }
  const shell::Caller& caller() const { return request_.caller; }
  // Who the table found the caller to be (a chip's page, the main window...).
  const CallerIdentity& who() const { return who_; }
  AppHandle& app() const { return app_; }
  const shell::IpcRequest& request() const { return request_; }
  // For commands that answer on their own schedule (progress, restarts).
  shell::Responder& responder() { return request_.responder; }

  // The argument of that key, when it was given. T is the type its kind reads
  // into (std::string, bool, std::uint64_t, std::vector<std::string>,
  // std::vector<std::uint8_t>, nlohmann::json, shell::Channel) or the type
  // its decoder made.
  template <typename T>
  const T* find(std::string_view key) const {
    const ArgValue* v = value(key);
    if (!v) return nullptr;
    if constexpr (is_alternative<T, ArgValue>::value) {
      if (const T* direct = std::get_if<T>(v)) return direct;
    }
    if (const std::any* a = std::get_if<std::any>(v)) return std::any_cast<T>(a);
    return nullptr;
  }
  // A required argument: reading it succeeded, so it is there.
  template <typename T>
  const T& get(std::string_view key) const {
    const T* v = find<T>(key);
    if (!v) std::abort();  // the body asks for a key or type it did not declare
    return *v;
  }
  template <typename T>
  std::optional<T> opt(std::string_view key) const {
    const T* v = find<T>(key);
    return v ? std::optional<T>(*v) : std::nullopt;
  }

  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_);
  }

  void set_args(std::vector<ArgValue> values) { values_ = std::move(values); }
  void set_state(std::shared_ptr<void> state) { state_ = std::move(state); }
  void set_who(CallerIdentity who) { who_ = std::move(who); }
  const CommandDef& def() const { return def_; }

 private:
  const ArgValue* value(std::string_view key) const {
    for (std::size_t i = 0; i < def_.args.size() && i < values_.size(); ++i)
      if (def_.args[i].key == key) return &values_[i];
    return nullptr;
  }

  const CommandDef& def_;
  shell::IpcRequest request_;
  AppHandle& app_;
  std::vector<ArgValue> values_;
  std::shared_ptr<void> state_;
  CallerIdentity who_;
};

}  // namespace novra::app
