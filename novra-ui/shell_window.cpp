/*
 * Translates a configured window into the description that the shell opens, letting the shell
 * build the page's full address.
 */
#include "novra-ui/shell_window.hpp"

#include "shell/scheme_url.hpp"

namespace novra::ui {

shell::WindowSpec shell_window(const WindowConfig& w, const shell::Shell& shell) {
  shell::WindowSpec desc;
  desc.label = w.label;
  desc.url = shell.url_for(shell::kAppScheme, w.url);
  desc.title = w.title;
  desc.width = static_cast<int>(w.width);
  desc.height = static_cast<int>(w.height);
  // A limit that is not configured leaves the description's own default in place.
  if (w.min_width) desc.min_width = static_cast<int>(*w.min_width);
  if (w.min_height) desc.min_height = static_cast<int>(*w.min_height);
  if (w.max_width) desc.max_width = static_cast<int>(*w.max_width);
  if (w.max_height) desc.max_height = static_cast<int>(*w.max_height);
  // Alpha is fixed at 255; transparency is passed on through its own flag below.
  desc.background = {w.background.r, w.background.g, w.background.b, 255};
  desc.resizable = w.resizable;
  desc.decorations = w.decorations;
  desc.visible = w.visible;
  desc.focus = w.focus;
  desc.transparent = w.transparent;
  desc.always_on_top = w.always_on_top;
  desc.skip_taskbar = w.skip_taskbar;
  return desc;
}

}  // namespace novra::ui
