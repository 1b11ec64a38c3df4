#pragma once
// The content policy of the pages chip code runs in: a chip frame's page
// and whatever the chip scheme serves. Code, styles, images, fonts and media
// come only from the program's own schemes, `data:` and `blob:`; the page
// opens no connection of its own (a chip reaches the network through the
// program's commands, under its grants), frames nothing from elsewhere and
// submits no form. Both shells send it as a response header.
#include <string>
#include <string_view>

namespace novra::shell {

// The path of the page chip frames are made from, on the application scheme.
inline constexpr std::string_view kChipFramePage = "/chip-frame.html";

struct PolicySources {
  // Where the interface's own files come from: "novra://localhost", or the
  // headless endpoint's origin.
  std::string app_origin;
  // The address prefix of the files of a chip's bound folders, which a frame
  // loads with its key ("novra-plugin://localhost/__fs__/").
  std::string bound_files;
  // The address prefix of the files of the frame's own chip, or none
  // ("novra-plugin://localhost/<chip>/").
  std::string own_chip_files{};
};

// The chip a chip frame page's address names ("?chip=<id>"), when it names
// one in the form of a chip id; empty otherwise.
std::string chip_of_frame_page(std::string_view url);

// For the chip frame page.
std::string chip_frame_policy(const PolicySources& sources);
// For everything the chip scheme serves: as the frame's, and the document
// kept in an opaque origin of its own.
std::string chip_page_policy(const PolicySources& sources);

// Whether `url` (absolute, or an absolute path of the headless endpoint)
// names the chip frame page.
bool is_chip_frame_page(std::string_view url);

}  // namespace novra::shell
