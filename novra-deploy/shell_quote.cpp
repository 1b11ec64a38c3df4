/*
 * Builds the quoted word byte by byte: it's becomes 'it'\''s', empty text becomes ''.
 */
#include "novra-deploy/shell_quote.hpp"

namespace novra::deploy {

std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace novra::deploy
