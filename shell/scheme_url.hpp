#pragma once
// Custom-scheme URLs and what a page's address says about its caller. On
// WebKitGTK a custom scheme serves "<scheme>://localhost/..."; every
// subsystem builds such URLs here.
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace novra::shell {

inline constexpr std::string_view kAppScheme = "novra";            // the app's own pages
inline constexpr std::string_view kPluginScheme = "novra-plugin";  // installed chips' pages and files
inline constexpr std::string_view kFileScheme = "novra-file";      // short-lived cloud-file streams
inline constexpr std::string_view kAssetScheme = "asset";          // vault files from allowed folders
inline constexpr std::string_view kIpcScheme = "ipc";              // the command channel

// A chip's files of its bound folders are addressed as
// "novra-plugin://localhost/__fs__/<chip>/<alias>/<path>". From a chip frame
// the address carries the frame's key in this query parameter: a frame has
// neither an origin of its own nor the page's cookie, and the chip scheme
// decides such a request by the key alone.
inline constexpr std::string_view kBoundFilesPrefix = "__fs__/";
inline constexpr std::string_view kFrameKeyParam = "frame";

// "<scheme>://localhost/<path>", the path's leading "/" dropped.
std::string scheme_url(std::string_view scheme, std::string_view path);
// "<scheme>://localhost".
std::string scheme_origin(std::string_view scheme);

// The origin (scheme "://" host [":" port]) of an absolute URL; "null" for
// URLs without one (about:, data:, blob: handled by its inner URL).
std::string url_origin(std::string_view url);

// Who a page is, from the shell's own record of the window and the page's
// address. A chip page is "novra-plugin://<id>/..." or, in the localhost
// form, "novra-plugin://localhost/<id>/..."; the id must be non-empty.
Caller caller_from_page(std::string_view window_label, std::string_view page_url);

}  // namespace novra::shell
