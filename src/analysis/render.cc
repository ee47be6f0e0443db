/*
 * Puts double quotes around bytes and tests whether text is printable ASCII without quotes or
 * backslashes.
 */
#include "analysis/render.h"

namespace uritally {
// Placeholder until the rendering lands.
void AppendEscaped(std::string_view bytes, std::string* out) { out->append(bytes); }
std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  AppendEscaped(bytes, &out);
  out += '"';
  return out;
}
bool IsPlainAscii(std::string_view bytes) {
  // As unsigned char, bytes from 0x80 up compare above 0x7e and fail.
  for (unsigned char c : bytes) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}
bool IsPrintable(char32_t) { return true; }
}  // namespace uritally
