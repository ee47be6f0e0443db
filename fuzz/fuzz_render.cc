// SPDX-License-Identifier: Apache-2.0
// The quoted rendering of arbitrary bytes: it must be valid UTF-8 without
// control bytes, with every double quote escaped, decode back to exactly
// the input, and render the parts of a line split at spaces the same as the
// whole line, which the analysis relies on when it renders single fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/render.h"

namespace {

using uritally::AppendEscaped;
using uritally::IsPlainAscii;
using uritally::IsPlainAsciiNear;
using uritally::IsPrintable;
using uritally::Quote;

[[noreturn]] void Fail(std::string_view input, const std::string& what) {
  std::fprintf(stderr, "rendering %s: %s\n", Quote(input).c_str(), what.c_str());
  std::abort();
}

// Decodes the UTF-8 sequence at text[*i], advancing *i past it; returns
// false when the bytes there are not well-formed UTF-8.
bool DecodeUtf8(std::string_view text, size_t* i, char32_t* code_point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(*i);
  int length;
  char32_t cp;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, cp = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() - *i < static_cast<size_t>(length)) return false;
  for (int k = 1; k < length; ++k) {
    if ((byte(*i + k) & 0xc0) != 0x80) return false;
    cp = cp << 6 | (byte(*i + k) & 0x3f);
  }
  const char32_t min = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  *i += length;
  *code_point = cp;
  return true;
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | cp >> 18);
    *out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

bool ReadHex(std::string_view text, size_t at, int digits, uint32_t* value) {
  if (text.size() - at < static_cast<size_t>(digits)) return false;
  *value = 0;
  for (int k = 0; k < digits; ++k) {
    const char c = text[at + k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;  // the rendering writes lower-case hex digits
    *value = *value << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// Reads the rendering back to the bytes it stands for, checking on the way
// that it holds nothing a reader could not take apart.
std::string Unrender(std::string_view input, std::string_view text) {
  static constexpr std::string_view kLetters = "abtnvfr";
  std::string bytes;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) Fail(input, "raw control byte in the rendering");
    if (c == '"') Fail(input, "double quote without a backslash");
    if (c != '\\') {
      char32_t cp;
      if (!DecodeUtf8(text, &i, &cp)) Fail(input, "rendering is not valid UTF-8");
      if (!IsPrintable(cp)) Fail(input, "unprintable character left as it is");
      AppendUtf8(cp, &bytes);
      continue;
    }
    if (i + 1 == text.size()) Fail(input, "rendering ends inside an escape");
    const char e = text[i + 1];
    uint32_t value;
    if (e == '"' || e == '\\') {
      bytes += e;
      i += 2;
    } else if (size_t k = kLetters.find(e); k != std::string_view::npos) {
      bytes += static_cast<char>(0x07 + k);
      i += 2;
    } else if (e == 'x' && ReadHex(text, i + 2, 2, &value)) {
      // Bytes with a letter escape, printable ASCII and U+007F have forms
      // of their own; \x is for other control bytes and ill-formed bytes.
      if ((value >= 0x07 && value <= 0x0d) || (value >= 0x20 && value <= 0x7f)) {
        Fail(input, "\\x escape for a byte with another form");
      }
      bytes += static_cast<char>(value);
      i += 4;
    } else if ((e == 'u' && ReadHex(text, i + 2, 4, &value)) ||
               (e == 'U' && ReadHex(text, i + 2, 8, &value))) {
      const bool wide = e == 'U';
      if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) || wide != (value > 0xffff)) {
        Fail(input, "escape of a code point that UTF-8 cannot hold, or in the wrong width");
      }
      if (IsPrintable(value)) Fail(input, "printable character escaped");
      if (value < 0x80 && value != 0x7f) Fail(input, "\\u escape for an ASCII byte");
      AppendUtf8(value, &bytes);
      i += wide ? 10 : 6;
    } else {
      Fail(input, "unknown escape");
    }
  }
  return bytes;
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  AppendEscaped(bytes, &out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = Escaped(input);

  if (Quote(input) != "\"" + escaped + "\"") Fail(input, "Quote is not AppendEscaped in quotes");
  std::string appended = "kept";
  AppendEscaped(input, &appended);
  if (appended != "kept" + escaped) Fail(input, "AppendEscaped did not append");

  if (Unrender(input, escaped) != input) Fail(input, "rendering does not read back to the input");

  bool plain = true;
  for (char c : input) plain = plain && c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
  if (IsPlainAscii(input) != plain) Fail(input, "IsPlainAscii is wrong");
  if (plain && escaped != input) Fail(input, "plain ASCII not rendered as itself");
  // The check of a field that may read on past it: every short prefix, with
  // the rest of the input readable after it, as a line's URI has the line.
  bool prefix_plain = true;
  for (size_t k = 0; k <= input.size() && k <= 40; ++k) {
    if (k > 0) {
      const char c = input[k - 1];
      prefix_plain = prefix_plain && c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    }
    if (IsPlainAsciiNear(input.substr(0, k), input.size()) != prefix_plain) {
      Fail(input.substr(0, k), "IsPlainAsciiNear is wrong");
    }
  }

  // Rendering commutes with splitting at spaces.
  std::string joined;
  size_t start = 0;
  for (;;) {
    const size_t space = input.find(' ', start);
    joined += Escaped(input.substr(start, space - start));
    if (space == std::string_view::npos) break;
    joined += ' ';
    start = space + 1;
  }
  if (joined != escaped) Fail(input, "rendering the fields one by one differs: " + Quote(joined));
  return 0;
}
