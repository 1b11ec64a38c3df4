/*
 * Answers a URL with bytes from the embedded table: the URL is reduced to a name, the name is
 * tried as up to three keys, and the main page stands in when all of them miss. The requested name
 * and the key that was found stay separate to the end, since the content type falls back on the
 * extension of the first while the caching flag depends on the second.
 */
#include "novra-ui/asset_serve.hpp"

#include <spdlog/spdlog.h>

#include <optional>

#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "novra-ui/asset_signature.hpp"

namespace novra::ui {
namespace {

std::string_view extension_type(std::string_view name) {
  auto dot = name.rfind('.');
  // A name without a dot is compared whole, and case counts: "Upper.JS" matches no row and ends as
  // text/html.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"},
      {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"}, {"txt", "text/plain"},
  };
  for (const auto& r : kTypes) {
    if (r.ext == ext) return r.type;
  }
  return "text/html";
}

}  // namespace

std::string request_name(std::string_view url, std::string_view origin) {
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.size() > origin.size() && url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes after the cut at "?" and "#", so an encoded "%3F" stays part of the name.
  std::string decoded = core::utf8_lossy(core::percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view name) {
  std::string key = "/";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // Empty parts add nothing, so "a//b" grows to "/a/b/" and loses its last slash below; an empty
    // name stays "/".
    if (!part.empty()) {
      key += part;
      key += '/';
    }
    start = end + 1;
  }
  if (key.size() > 1) key.pop_back();
  return key;
}

ResolvedAsset resolve_app_asset(const AssetTable& table, std::string_view name) {
  const std::string n(name);
  const std::string tries[] = {n, n + ".html", n + "/index.html"};
  // Used for the log alone: entry i names what is tried after tries[i] misses, so the two lists
  // must keep the same order.
  const std::string fallbacks[] = {n + ".html", n + "/index.html", "index.html"};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string key = asset_key(tries[i]);
    if (auto body = table.get(key)) return {std::move(key), std::move(*body)};
    spdlog::debug("Asset `{}` not found; fallback to {}", n, fallbacks[i]);
  }
  return {"/index.html", table.get("/index.html").value_or(std::vector<std::uint8_t>{})};
}

std::string asset_content_type(std::span<const std::uint8_t> body, std::string_view name) {
  // An SVG that opens with "<?xml " would be sniffed as text/xml, so its extension decides before
  // the bytes are looked at.
  if (!name.ends_with(".svg")) {
    if (auto sniffed = sniff_signature(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(extension_type(name));
}

AppResponse serve_app_request(const AssetTable& table, std::string_view url, std::string_view origin) {
  const std::string name = request_name(url, origin);
  ResolvedAsset asset = resolve_app_asset(table, name);
  AppResponse r;
  if (asset.key.ends_with(".html")) {
    // Pages go through text so a content-security policy could be placed in
    // them; none is configured, so the text stays as it is.
    std::string text = core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(asset.body.data()),
                                                             asset.body.size()));
    asset.body.assign(text.begin(), text.end());
  }
  // Reads the body, so it must run before the move below. A missing "x.js" answered by a page that
  // starts with a doctype gets text/html, because the bytes win over the extension.
  r.content_type = asset_content_type(asset.body, name);
  r.immutable = asset.key.starts_with("/assets/");
  r.body = std::move(asset.body);
  return r;
}

}  // namespace novra::ui
