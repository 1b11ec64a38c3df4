#pragma once
// Unicode normalisation and case mapping of UTF-8 text, the forms that vault
// ids and sort keys are built from on every device.
#include <string>
#include <string_view>

namespace novra::core {

// Canonical composition (NFC). Text that is not valid UTF-8 comes back unchanged.
std::string nfc_normalize(std::string_view text);
// The full default lower-case mapping: characters whose lower case is several
// characters expand (U+0130 becomes "i" U+0307), and a capital sigma at the end
// of a word becomes the final sigma. Bytes that are not UTF-8 are kept.
std::string unicode_lower(std::string_view text);

// Letters and numbers of any script (Unicode categories L* and N*).
bool unicode_is_alphanumeric(char32_t cp);

}  // namespace novra::core
