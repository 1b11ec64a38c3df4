#pragma once
// The DNS messages of the name lookup through the tunnel: one question for
// an A or an AAAA record, and the addresses of the answer.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/tunnel_error.hpp"

namespace novra::tunnel::stack {

enum class RecordType : std::uint16_t { A = 1, AAAA = 28 };

// None when the name cannot be written as a DNS name (empty label, a label
// over 63 bytes, a name over 253).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, TunnelError> build_query(std::uint16_t id, std::string_view name,
                                                                                RecordType type);

enum class AnswerStatus { Addresses, NoSuchName, ServerFailure, Malformed };

struct Answer {
  AnswerStatus status = AnswerStatus::Malformed;
  std::vector<IpAddress> addresses;  // records of the asked type, in answer order
};

// Reads a reply to the query with `id`; a reply with another id or without
// the response bit is Malformed.
Answer parse_answer(std::span<const std::uint8_t> msg, std::uint16_t id, RecordType type);

}  // namespace novra::tunnel::stack
