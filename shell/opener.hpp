#pragma once
// Hands files, folders and addresses to the desktop's default programs
// through GIO, which starts them from their desktop entries with an argument
// list, never through a shell.
#include <expected>
#include <filesystem>
#include <string>

namespace novra::shell {

std::expected<void, std::string> open_with_default(const std::filesystem::path& path);
// http, https and mailto addresses only.
std::expected<void, std::string> open_url_with_default(const std::string& url);
// Shows the item selected in the file manager (its D-Bus interface); opens
// the parent folder where no file manager answers.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace novra::shell
