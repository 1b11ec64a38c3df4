// Window geometry of the window shell on a real X server (Xvfb, no window
// manager, so frames are the windows themselves): what the shell reports
// after moving and resizing, where a hidden centred window will appear, a
// fixed-size window taking a new size, and the click-through input shape as
// the X server holds it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/tests/xvfb_display.hpp"

namespace novra::shell {
namespace {

// Runs the main loop until `pred` holds or about ten seconds have passed.
template <typename P>
bool pump_until(P pred) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Rectangles of the window's input shape as the X server has it.
int input_rectangles(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  int count = -1;
  for (GList* it = all; it; it = it->next) {
    GtkWindow* w = GTK_WINDOW(it->data);
    const char* t = gtk_window_get_title(w);
    if (!t || title != t) continue;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk) break;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    int n = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, GDK_WINDOW_XID(gdk), ShapeInput, &n, &ordering);
    if (rects) XFree(rects);
    count = n;
    break;
  }
  g_list_free(all);
  return count;
}

WindowSpec blank(std::string label, int width, int height) {
  WindowSpec s;
  s.label = label;
  s.title = label;
  s.url = "about:blank";
  s.width = width;
  s.height = height;
  return s;
}

TEST(GtkGeometry, WindowsReportWhereTheyAreAndMoveResizeAndLetClicksThrough) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;  // 1440 x 960
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-geometry-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  EXPECT_FALSE(shell.window_geometry("nothing").has_value());
  EXPECT_FALSE(shell.move_window("nothing", 1, 1));

  const int code = shell.run([&] {
    auto finish = [&](int c) {
      for (const auto& label : shell.window_labels()) shell.destroy_window(label);
      shell.exit(c);
    };
    // A hidden, centred window: placed in the middle before it is ever shown.
    WindowSpec hidden = blank("hidden", 600, 400);
    hidden.visible = false;
    hidden.centred = true;
    ASSERT_TRUE(shell.create_window(hidden).has_value());
    auto g = shell.window_geometry("hidden");
    ASSERT_TRUE(g.has_value());
    EXPECT_FALSE(g->visible);
    EXPECT_EQ(g->outer_x, (1440 - 600) / 2);
    EXPECT_EQ(g->outer_y, (960 - 400) / 2);
    EXPECT_EQ(g->outer_width, 600);
    EXPECT_EQ(g->outer_height, 400);
    EXPECT_EQ(g->scale, 1.0);

    // A shown window moved and resized.
    ASSERT_TRUE(shell.create_window(blank("plain", 400, 300)).has_value());
    ASSERT_TRUE(pump_until([&] { auto v = shell.window_geometry("plain"); return v && v->visible && v->inner_width == 400; }));
    EXPECT_TRUE(shell.move_window("plain", 120, 90));
    EXPECT_TRUE(shell.resize_window("plain", 500, 320));
    const bool placed = pump_until([&] {
      auto v = shell.window_geometry("plain");
      return v && v->inner_x == 120 && v->inner_y == 90 && v->inner_width == 500 && v->inner_height == 320;
    });
    auto p = shell.window_geometry("plain");
    EXPECT_TRUE(placed) << p->inner_x << "," << p->inner_y << " " << p->inner_width << "x" << p->inner_height;
    EXPECT_FALSE(p->minimized);
    EXPECT_EQ(p->outer_x, 120);
    EXPECT_EQ(p->outer_width, 500);
    EXPECT_FALSE(shell.resize_window("plain", 0, 10));

    // A fixed-size, transparent, click-through window like the overlay.
    WindowSpec overlay = blank("overlay", 200, 150);
    overlay.visible = false;
    overlay.resizable = false;
    overlay.transparent = true;
    overlay.decorations = false;
    overlay.focus = false;
    overlay.click_through = true;
    ASSERT_TRUE(shell.create_window(overlay).has_value());
    EXPECT_TRUE(shell.move_window("overlay", 40, 30));
    EXPECT_TRUE(shell.resize_window("overlay", 700, 500));
    EXPECT_TRUE(shell.show_window("overlay"));
    const bool sized = pump_until([&] {
      auto v = shell.window_geometry("overlay");
      return v && v->visible && v->inner_x == 40 && v->inner_y == 30 && v->inner_width == 700 && v->inner_height == 500;
    });
    auto o = shell.window_geometry("overlay");
    EXPECT_TRUE(sized) << o->inner_x << "," << o->inner_y << " " << o->inner_width << "x" << o->inner_height;
    EXPECT_EQ(input_rectangles("overlay"), 0);
    EXPECT_TRUE(shell.set_click_through("overlay", false));
    EXPECT_EQ(input_rectangles("overlay"), 1);
    EXPECT_TRUE(shell.set_click_through("overlay", true));
    EXPECT_EQ(input_rectangles("overlay"), 0);
    EXPECT_GE(input_rectangles("plain"), 1);  // an ordinary window takes clicks

    EXPECT_TRUE(shell.hide_window("overlay"));
    EXPECT_FALSE(shell.window_geometry("overlay")->visible);
    finish(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace novra::shell
