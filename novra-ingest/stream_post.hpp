#pragma once
// One POST whose body streams from an open file with a declared length, under
// a client configuration's time-outs, certificates and proxy. HttpClient
// holds request bodies in memory; bundles can be gigabytes.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "novra-caps/cap_error.hpp"
#include "novra-net/http_client.hpp"

namespace novra::ingest {

struct StreamedReply {
  long status = 0;
  std::string body;
};

// `headers` as (name, value); an empty value is sent as an empty header.
// The body is read from `fd` from offset 0, `size` bytes. The error is the
// transport's (or the file's) text.
[[nodiscard]] std::expected<StreamedReply, novra::caps::CapError> post_file_streamed(const net::HttpClientConfig& config, const std::string& url,
                                                             const net::HttpHeaders& headers, int fd, std::uint64_t size);

}  // namespace novra::ingest
