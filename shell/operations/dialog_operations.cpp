// The dialog family: message, question and confirmation dialogs, and the
// file dialogs. Each runs until the user closes it.
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// Accepts both argument shapes: settings nested under "options", or laid flat in the call's
// arguments. The result refers into the call's own data, so it must not outlive `c`.
const nlohmann::json& options(const OperationCall& c) {
  const nlohmann::json* o = c.member("options");
  return o && o->is_object() ? *o : c.args;
}

// Skips malformed parts instead of failing the call. {"name":"Text","extensions":["txt",5]} gives
// the filter Text with "txt" alone, and an entry without a list of extensions is kept with none.
std::vector<FileFilter> filters(const nlohmann::json& o) {
  std::vector<FileFilter> out;
  auto it = o.find("filters");
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter filter{f.value("name", ""), {}};
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const auto& ext : *e)
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// Null tells the page that no path was chosen, which is a normal answer and not a failure.
nlohmann::json path_or_null(const std::optional<std::filesystem::path>& p) {
  return p ? nlohmann::json(p->string()) : nlohmann::json(nullptr);
}

}  // namespace

void add_dialog_operations(Operations& ops) {
  ops["plugin:dialog|message"] = [](OperationCall& c) {
    const nlohmann::json& o = options(c);
    // Here the flat argument wins over the options, while for the title, kind and buttons below
    // the options win. {"message":"A","options":{"message":"B","title":"T"}} shows A under the
    // title T.
    const std::string message = c.text("message").value_or(o.value("message", ""));
    const std::string title = o.value("title", c.text("title").value_or(""));
    const std::string kind = o.value("kind", c.text("kind").value_or("info"));
    const std::string buttons = o.value("buttons", c.text("buttons").value_or("Ok"));
    // Any other value, "Ok" included, gives the single OK button.
    const auto shown = buttons == "YesNo"      ? Shell::MessageButtons::yes_no
                       : buttons == "OkCancel" ? Shell::MessageButtons::ok_cancel
                                               : Shell::MessageButtons::ok;
    auto r = c.shell.message_dialog(title, message, kind, shown, {});
    if (!r) return c.fail(r.error().text);
    c.ok(*r);
  };
  ops["plugin:dialog|open"] = [](OperationCall& c) {
    const nlohmann::json& o = options(c);
    const bool directory = o.value("directory", false);
    const bool multiple = o.value("multiple", false);
    FileDialogs& d = c.shell.dialogs();
    // Tested before `multiple`, so a call that sets both picks one folder, and filters play no
    // part.
    if (directory) {
      auto r = d.pick_folder();
      if (!r) return c.fail(r.error().text);
      return c.ok(path_or_null(*r));
    }
    if (multiple) {
      auto r = d.pick_files(filters(o));
      if (!r) return c.fail(r.error().text);
      // An empty selection answers null, like the single pickers. Otherwise the answer is a list,
      // even for one file, so the page can rely on its shape.
      if (r->empty()) return c.ok(nullptr);
      nlohmann::json out = nlohmann::json::array();
      for (const auto& p : *r) out.push_back(p.string());
      return c.ok(out);
    }
    auto r = d.pick_file(filters(o));
    if (!r) return c.fail(r.error().text);
    c.ok(path_or_null(*r));
  };
  ops["plugin:dialog|save"] = [](OperationCall& c) {
    const nlohmann::json& o = options(c);
    // The proposal is split into a start folder and a file name: "/home/u/report.txt" gives
    // "/home/u" and "report.txt".
    const std::filesystem::path proposed = o.value("defaultPath", "");
    std::optional<std::filesystem::path> folder;
    // A bare "report.txt" has no parent, so the folder stays unset instead of being passed as an
    // empty path.
    if (proposed.has_parent_path()) folder = proposed.parent_path();
    auto r = c.shell.dialogs().pick_save_file(proposed.filename().string(), folder);
    if (!r) return c.fail(r.error().text);
    c.ok(path_or_null(*r));
  };
}

}  // namespace novra::shell
