// The shell's message dialog in a real GTK session under Xvfb: the buttons it
// shows and the answer each gives. The test finds the open dialog among the
// toplevel windows, reads its buttons and answers it as a click would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tests/run_deadline.hpp"
#include "shell/tests/xvfb_display.hpp"

namespace novra::shell {
namespace {

GtkDialog* open_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// The labels of the dialog's declining and accepting buttons, in that order.
std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  for (gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_OK, GTK_RESPONSE_YES})
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response); button && GTK_IS_BUTTON(button))
      labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  return labels;
}

struct Case {
  const char* name;
  Shell::MessageButtons buttons;
  const char* accept_label;
  gint response;  // what the "user" answers; GTK_RESPONSE_DELETE_EVENT closes the dialog
  std::vector<std::string> shown;
  bool accepted;
};

TEST(GtkMessageDialog, ShowsTheNamedButtonsAndAnswersAsClicked) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-dialog-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made) << made.error().text;
  GtkShell& shell = **made;

  const std::vector<Case> cases = {
      {"named accept", Shell::MessageButtons::ok_cancel, "Switch back", GTK_RESPONSE_OK, {"Cancel", "Switch back"}, true},
      {"named, cancelled", Shell::MessageButtons::ok_cancel, "Update", GTK_RESPONSE_CANCEL, {"Cancel", "Update"}, false},
      {"named, closed", Shell::MessageButtons::ok_cancel, "Continue", GTK_RESPONSE_DELETE_EVENT, {"Cancel", "Continue"},
       false},
      {"plain OK/Cancel", Shell::MessageButtons::ok_cancel, "", GTK_RESPONSE_OK, {"_Cancel", "_OK"}, true},
      {"yes/no ignores a label", Shell::MessageButtons::yes_no, "Update", GTK_RESPONSE_NO, {"_No", "_Yes"}, false},
  };
  struct Seen {
    std::vector<std::string> shown;
    std::expected<bool, ShellError> answer = std::unexpected(ShellError{"not asked"});
  };
  std::vector<Seen> seen(cases.size());
  struct Answering {
    const Case* c;
    Seen* s;
  };

  const testing::Deadline deadline(shell, std::chrono::seconds(60));
  const int code = shell.run([&] {
    shell.post_to_main([&] {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        Answering answering{&cases[i], &seen[i]};
        // Polls for the dialog from inside its own nested loop, then answers it.
        g_timeout_add(20,
                      [](gpointer p) -> gboolean {
                        auto* a = static_cast<Answering*>(p);
                        GtkDialog* dialog = open_message_dialog();
                        if (!dialog) return G_SOURCE_CONTINUE;
                        a->s->shown = button_labels(dialog);
                        gtk_dialog_response(dialog, a->c->response);
                        return G_SOURCE_REMOVE;
                      },
                      &answering);
        seen[i].answer = shell.message_dialog("Title", "Message", "warning", cases[i].buttons, cases[i].accept_label);
      }
      shell.exit(0);
    });
  });
  ASSERT_EQ(code, 0) << "the dialogs were not all answered";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(seen[i].shown, cases[i].shown);
    ASSERT_TRUE(seen[i].answer.has_value()) << seen[i].answer.error().text;
    EXPECT_EQ(*seen[i].answer, cases[i].accepted);
  }
}

}  // namespace
}  // namespace novra::shell
