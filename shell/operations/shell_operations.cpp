/*
 * Answers calls whose command starts with the operation prefix and refuses a remote page's call to
 * any other command. Each call passes its gates in a fixed order: remote origin, prefix, frame
 * stamp, access table and chip rules; only then are its arguments parsed and its handler looked
 * up. The handler works through an OperationCall, which refers to the request, the shell and the
 * listeners, images, menus, trays and notifications kept here between calls. The argument readers
 * return nothing for a missing or mistyped member and leave the failure to the handler, whereas
 * target_window answers its own.
 */
#include "shell/operations/shell_operations.hpp"

#include "shell/access/chip_window_rule.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// Built once, on first use, and constant afterwards. Families write by key, so a key added twice
// keeps the later handler.
const Operations& operations() {
  static const Operations ops = [] {
    Operations o;
    add_app_operations(o);
    add_event_operations(o);
    add_window_operations(o);
    add_webview_operations(o);
    add_path_operations(o);
    add_notification_operations(o);
    add_opener_operations(o);
    add_process_operations(o);
    add_dialog_operations(o);
    add_image_operations(o);
    add_menu_operations(o);
    add_tray_operations(o);
    add_family_listener_operations(o, "app", true);
    // The notification family has no command to remove one.
    add_family_listener_operations(o, "notification", false);
    return o;
  }();
  return ops;
}

}  // namespace

std::string unsupported_text(std::string_view key) {
  return std::string(key) + ": " + std::string(Shell::kUnsupportedHere);
}

void OperationCall::unsupported() { request.responder.error_message(unsupported_text(key)); }

// The pointer leads into `args` and is good only while that is unchanged. A member given as JSON
// null is found, not missing, so callers must test for it.
const nlohmann::json* OperationCall::member(std::string_view name) const {
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> OperationCall::text(std::string_view name) const {
  const nlohmann::json* m = member(name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<double> OperationCall::number(std::string_view name) const {
  const nlohmann::json* m = member(name);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// The parser stores whole numbers without a sign as unsigned, so 3 is read while -1 and 3.0 give
// nothing.
std::optional<std::uint64_t> OperationCall::count(std::string_view name) const {
  const nlohmann::json* m = member(name);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

std::optional<std::string> OperationCall::target_window(std::string_view member_name) {
  std::optional<std::string> label = text(member_name);
  if (!label) {
    fail("missing `" + std::string(member_name) + "` (the window's label)");
    return std::nullopt;
  }
  // A chip's frame owns no window: the one it sits in is its page's.
  if (access::is_chip_caller(caller()) && (*label != caller().window_label || !caller().frame_chip.empty())) {
    refuse();
    return std::nullopt;
  }
  // Checked after the chip rule, so a chip caller naming another window gets the same refusal
  // whether or not that window exists.
  if (!shell.has_window(*label)) {
    fail("no window labelled " + *label);
    return std::nullopt;
  }
  return label;
}

// The empty access object means access_ is never null, which `handle` relies on. The notifier is
// fetched through a function when it is wanted, not during construction. listeners_ is declared
// before notifications_ and so already exists when it is passed on.
ShellOperations::ShellOperations(Shell& shell)
    : shell_(shell), access_(std::make_shared<const ShellAccess>()), notifications_([&shell]() -> Notifier& { return shell.notifier(); },
                     [&shell](std::function<void()> work) { shell.post_to_main(std::move(work)); }, listeners_) {}

void ShellOperations::set_access(std::shared_ptr<const ShellAccess> access) {
  // A null argument leaves the present access in force.
  if (access) access_ = std::move(access);
}

bool ShellOperations::handle(IpcRequest& request) {
  const Caller& caller = request.caller;
  // A remote page reaches none of the program's own commands either: it is
  // refused here, with the same text as a shell operation it may not call,
  // before the command table sees the call.
  if (caller.kind == OriginKind::Remote && !request.command.starts_with(access::kOperationPrefix)) {
    request.responder.error_message(access::acl_refusal_text(request.command));
    return true;
  }
  if (!request.command.starts_with(access::kOperationPrefix)) return false;
  // `caller` refers into the request, so the chip test further down sees whatever this step leaves
  // there.
  if (!access::take_frame_stamp(request)) {
    request.responder.error_message(access::acl_refusal_text(request.command));
    return true;
  }
  const bool local = caller.kind != OriginKind::Remote;
  const access::Invocation call{request.command, caller.window_label, caller.window_label, local, caller.origin};
  if (auto decided = access::decide(access_->table, call); !decided) {
    request.responder.error_message(decided.error().text);
    return true;
  }
  // Applies on top of the table: a grant there does not lift it. The second condition concerns
  // only callers with a frame chip.
  if (access::is_chip_caller(caller) &&
      (access::main_window_only(request.command) ||
       (!caller.frame_chip.empty() && access::frame_has_no_use(request.command)))) {
    request.responder.error_message(access::acl_refusal_text(request.command));
    return true;
  }
  // This lives on the stack until `handle` returns, so work that a handler leaves for later must
  // not keep a reference to it.
  OperationCall op{request, shell_, *access_, listeners_, images_, menus_, trays_, notifications_, request.command};
  if (const auto* body = std::get_if<JsonBody>(&request.body)) {
    // The last argument turns off parse exceptions; broken text comes back as a discarded value.
    // Valid JSON such as [] or 5 is turned away too, since arguments are read by name.
    op.args = nlohmann::json::parse(body->text, nullptr, false);
    if (op.args.is_discarded() || !op.args.is_object()) {
      op.fail("the arguments must be a JSON object");
      return true;
    }
  } else {
    op.fail("the arguments must be a JSON object, not raw bytes");
    return true;
  }
  auto it = operations().find(request.command);
  if (it == operations().end()) {
    op.unsupported();
    return true;
  }
  try {
    it->second(op);
  } catch (const std::exception& e) {
    // A handler may throw after it has answered; the error is then dropped, so that the call is
    // not answered twice.
    if (!request.responder.answered()) op.fail(e.what());
  }
  return true;
}

}  // namespace novra::shell
