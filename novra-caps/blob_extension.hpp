#pragma once
// The extension a downloaded blob is stored under: from the last segment of
// the URL's path when it names one (1 to 8 ASCII letters or digits after the
// last "."), else from the reply's content type, else "bin".
#include <optional>
#include <string>
#include <string_view>

namespace novra::caps {

// `path` is the URL's path without its query.
std::optional<std::string> blob_ext_from_url_path(std::string_view path);
// The header's value as sent; nothing, a value with bytes outside tab and
// 0x20..0x7E, or an unknown type gives "bin".
std::string blob_ext_from_content_type(std::optional<std::string_view> content_type);

}  // namespace novra::caps
