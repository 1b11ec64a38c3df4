/*
 * Checks a path or address, turns paths into file URIs and asks GIO to launch the default handler.
 * The public functions all report failure as text and share launch_uri as their way out. Revealing
 * an item first asks the file manager over the session bus and falls back to launching the parent
 * folder.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

namespace novra::shell {
namespace {

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  // Success means the launch was accepted, not that the program managed to show anything.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string text = error ? error->message : "no program opens it";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return std::unexpected("not a local path: " + path.string());
  std::string out = uri;
  g_free(uri);
  return out;
}

}  // namespace

std::expected<void, std::string> open_with_default(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error code, exists does not throw; a path that can't be checked counts as missing.
  if (!std::filesystem::exists(path, ec)) return std::unexpected("no such file or folder: " + path.string());
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return launch_uri(uri->c_str());
}

std::expected<void, std::string> open_url_with_default(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  if (s != "http" && s != "https" && s != "mailto") return std::unexpected("not an http, https or mailto address");
  return launch_uri(url.c_str());
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected("no such file or folder: " + path.string());
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  // Without a session bus, or when the call fails or takes over 5000 ms, control drops to the
  // parent folder below.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // The "^as" format reads a null-terminated array, so the closing nullptr is required.
    const gchar* items[] = {uri->c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // Made absolute first, because a bare "notes.txt" has an empty parent path.
  auto parent = std::filesystem::absolute(path, ec).parent_path();
  auto parent_uri = file_uri(parent);
  if (!parent_uri) return std::unexpected(parent_uri.error());
  return launch_uri(parent_uri->c_str());
}

}  // namespace novra::shell
