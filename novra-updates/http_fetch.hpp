#pragma once
// The updater's transfers: one GET through the HTTP layer, redirects followed, the
// body collected in memory while a callback hears of every chunk. Only http
// and https are spoken, and a transfer that starts on https never follows a
// redirect down to http.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "novra-updates/update_error.hpp"

namespace novra::updates {

// The chunk's length and the length the response announced in its
// Content-Length header (none when it is missing or not a number).
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

struct FetchOptions {
  std::string accept;
  ChunkCallback on_chunk = {};
  // The whole transfer; zero for none (packages may be large on a slow
  // link). A transfer slower than 1 KiB/s for a minute is given up either way.
  std::chrono::seconds timeout{0};
  // A PEM file of the certificate authorities to trust for https; empty for
  // the system's trust store.
  std::string ca_file = {};
};

// A status outside 200..299 fails with "the server answered <status>"; an
// untrusted certificate, an unusable CA file and a redirect from https to
// http fail with texts of their own.
[[nodiscard]] std::expected<std::string, UpdateError> http_fetch(const std::string& url, const FetchOptions& options);

}  // namespace novra::updates
