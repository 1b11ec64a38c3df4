// The image and resources families: images held by number until released.
#include "shell/access/chip_window_rule.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// On bad input this fails the call itself, so callers just return when they get nothing.
std::optional<std::vector<std::uint8_t>> byte_list(OperationCall& c, std::string_view name) {
  const nlohmann::json* m = c.member(name);
  if (!m || !m->is_array()) {
    c.fail("`" + std::string(name) + "` must be a list of bytes");
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(m->size());
  for (const auto& b : *m) {
    // Negative numbers and fractions are not unsigned and are refused. The range is checked at 64
    // bits, before the cast, which would turn 256 into 0.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      c.fail("`" + std::string(name) + "` must be a list of bytes");
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

void answer(OperationCall& c, const std::expected<std::uint64_t, ShellError>& rid) {
  if (!rid) return c.fail(rid.error().text);
  c.ok(*rid);
}

// Also answers the failure itself, with the same text for a missing number and an unknown one. The
// pointer refers to the stored image and must not be used after that image is closed.
const RgbaImage* image_of(OperationCall& c) {
  auto rid = c.count("rid");
  const RgbaImage* image = rid ? c.images.find(*rid) : nullptr;
  if (!image) c.fail("no image with that `rid`");
  return image;
}

}  // namespace

void add_image_operations(Operations& ops) {
  ops["plugin:image|new"] = [](OperationCall& c) {
    auto rgba = byte_list(c, "rgba");
    if (!rgba) return;
    auto width = c.count("width"), height = c.count("height");
    // The limit makes the casts to 32 bits below lossless and bounds the pixel data at 16384 *
    // 16384 * 4 = 1073741824 bytes. Zero gets through here and is refused by ImageResources::add.
    if (!width || !height || *width > 16384 || *height > 16384)
      return c.fail("`width` and `height` must be whole numbers up to 16384");
    // add also checks the length of the list: a 2 by 2 image needs exactly 16 bytes.
    answer(c, c.images.add({std::move(*rgba), static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)}));
  };
  ops["plugin:image|from_bytes"] = [](OperationCall& c) {
    auto bytes = byte_list(c, "bytes");
    if (!bytes) return;
    // These are the bytes of an encoded image file, so the size comes from the data and not from
    // the page.
    answer(c, c.images.decode(*bytes));
  };
  ops["plugin:image|from_path"] = [](OperationCall& c) {
    auto path = c.text("path");
    if (!path) return c.fail("missing `path`");
    answer(c, c.images.load(*path));
  };
  ops["plugin:image|rgba"] = [](OperationCall& c) {
    if (const RgbaImage* image = image_of(c)) c.ok(image->rgba);
  };
  ops["plugin:image|size"] = [](OperationCall& c) {
    if (const RgbaImage* image = image_of(c)) c.ok({{"width", image->width}, {"height", image->height}});
  };
  // The page gives only a number, so images, menus and trays are tried in turn. They draw their
  // numbers from one counter, so at most one of them holds it.
  ops["plugin:resources|close"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    if (!rid) return c.fail("no resource with that `rid`");
    if (c.images.close(*rid)) return c.ok(nullptr);
    // A chip window releases only what its own page made.
    const bool chip = access::is_chip_caller(c.caller());
    // A menu that belongs to another page falls through to the last line, so a chip window gets
    // the same answer as for a number that does not exist.
    if (const MenuNode* menu = c.menus.find(*rid); menu && (!chip || menu->owner == access::resource_owner(c.caller()))) {
      (void)c.menus.close(*rid);
      refresh_page_trays(c);
      return c.ok(nullptr);
    }
    if (TrayNode* tray = c.trays.find(*rid); tray && (!chip || tray->owner == access::resource_owner(c.caller()))) {
      // The tray's id is read from its entry, so this has to come before the erase, which leaves
      // `tray` dangling.
      c.shell.remove_page_tray(tray->id);
      c.trays.trays.erase(*rid);
      return c.ok(nullptr);
    }
    c.fail("no resource with that `rid`");
  };
}

}  // namespace novra::shell
