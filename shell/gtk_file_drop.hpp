#pragma once
// Files dragged into a web view from other programs. WebKit would open a
// dropped file as a page of its own; the shell takes such drags over and
// tells the window's pages instead, as "drag-drop" events whose payload is
// {type: "enter" | "over" | "drop" | "leave", paths, position {x, y}}
// (paths only on "drop", position in the web view's pixels). Drags that
// start inside the program, and drags of anything but files, stay WebKit's.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace novra::shell {

inline constexpr std::string_view kDragDropEvent = "drag-drop";

struct DropPoint {
  int x = 0, y = 0;
};

// The payload of one event; `type` is one of the four above.
std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths,
                              std::optional<DropPoint> position);

// The local paths of a text/uri-list; URIs of other kinds, and files on
// other hosts, are left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// Main thread. `deliver` gets each payload; it lives as long as the widget.
void accept_file_drops(GtkWidget* view, std::function<void(std::string payload)> deliver);

}  // namespace novra::shell
