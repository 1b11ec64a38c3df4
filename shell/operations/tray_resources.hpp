#pragma once
// The tray icons pages make, held by resource number until released or
// removed by id. The program's own tray icon is not among them. Main
// thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace novra::shell {

struct TrayNode {
  std::string id;
  std::string icon;                        // a theme icon name or an image file
  std::optional<std::uint64_t> icon_image;  // or an image's rid
  std::optional<std::uint64_t> menu;        // a menu's rid
  std::string tooltip;
  std::string title;
  bool visible = true;
  std::filesystem::path temp_dir;
  std::string owner;                  // the label of the window whose page made it
  std::shared_ptr<ChannelPort> port;  // that page
  std::optional<std::uint64_t> handler;
};

struct TrayResources {
  std::map<std::uint64_t, TrayNode> trays;

  TrayNode* find(std::uint64_t rid) {
    auto it = trays.find(rid);
    return it == trays.end() ? nullptr : &it->second;
  }
  std::optional<std::uint64_t> rid_of(std::string_view id) const {
    for (const auto& [rid, t] : trays)
      if (t.id == id) return rid;
    return std::nullopt;
  }
};

}  // namespace novra::shell
