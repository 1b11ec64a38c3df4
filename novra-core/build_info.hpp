#pragma once
// What a build was configured with (CMake cache options): the program's
// version and the addresses and keys that differ from one release to the
// next. They are defined in a library of their own, novra-build-info, the
// last of every link: a program linked with an object file that defines all
// of them takes that file's values and leaves the library's out, so another
// version is one compile and one link away, not a whole build.
#include <string_view>

namespace novra::core {

std::string_view app_version();  // "MAJOR.MINOR.PATCH", optionally "-pre.release"
std::string_view default_server_url();
std::string_view cloud_url();
std::string_view cloud_publishable_key();
std::string_view cloud_signup_url();
// Base64 of the minisign public-key file that verifies chip packages and
// updates; empty in a build without one.
std::string_view chip_signing_pubkey();

}  // namespace novra::core
