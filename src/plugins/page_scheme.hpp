#pragma once
// The "novra-plugin" scheme: chip files from the installed, sideload and
// development roots, blobs of the shared pool, and files of the folders bound
// to a chip's declared roots. Read-only; every failure is a bare 404.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "novra-plugins/manifest.hpp"
#include "novra-caps/file_roots.hpp"
#include "shell/shell.hpp"

namespace novra::app::plugins {

struct ChipsState;

struct PageSchemeContext {
  const ChipsState* chips = nullptr;
  std::filesystem::path blob_pool;  // plugins-data/blobs
  // The only origin that may read chip files across origins: the
  // application's own pages.
  std::string app_origin;
};

std::string_view mime_for_path(const std::filesystem::path& path);
shell::SchemeResponse asset_response(std::vector<std::uint8_t> bytes, std::string_view content_type,
                                     std::string_view allow_origin);
shell::SchemeResponse not_found_response();
novra::caps::BoundRoots plugin_bound_roots(const novra::plugins::PluginManifest& manifest, std::string_view chip_id);

// The path's segments, percent-decoded; none when a segment is not UTF-8.
std::optional<std::vector<std::string>> scheme_path_segments(std::string_view url);

shell::SchemeResponse plugin_protocol_fetch(const PageSchemeContext& context, const shell::SchemeRequest& request);

// Registers the scheme with the shell; every request is answered at once.
void register_plugin_protocol(shell::Shell& shell, PageSchemeContext context);

}  // namespace novra::app::plugins
