#pragma once
// A state document read straight from its text into its records, without a
// JSON value tree: a library's documents hold every asset's cells, and the
// tree of one of 100,000 assets costs many times its records to build.
//
// It reads what the strict reader (read_state_doc) reads, to the same
// records, but only documents as this program writes them: a record in array
// form, a repeated field, a value of a kind the record does not take,
// anything nested too deep, or text that does not parse gives nothing, and
// parse_state_doc then hands the text to the strict reader, which reads it or
// says what is wrong and where.
#include <optional>
#include <string_view>

#include "novra-core/vault_records.hpp"

namespace novra::stores {

[[nodiscard]] std::optional<core::StateDoc> read_state_doc_text(std::string_view text);

}  // namespace novra::stores
