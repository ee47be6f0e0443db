// SPDX-License-Identifier: Apache-2.0
// ParseInt64 on arbitrary bytes: never a crash, the value left alone unless
// the text is accepted, agreement with std::from_chars wherever the text is
// a plain run of digits, and every accepted value read back the same from
// the notations that the parser offers.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "common/render.h"
#include "options/int_notation.h"

namespace {

using uritally::options::IntParse;
using uritally::options::ParseInt64;

constexpr int64_t kUntouched = 0x5eed5eed5eed5eed;

const char* NameOf(IntParse p) {
  switch (p) {
    case IntParse::kOk:
      return "kOk";
    case IntParse::kSyntax:
      return "kSyntax";
    case IntParse::kOutOfRange:
      return "kOutOfRange";
  }
  return "?";
}

[[noreturn]] void Fail(std::string_view text, const std::string& what) {
  std::fprintf(stderr, "ParseInt64(%s): %s\n", uritally::Quote(text).c_str(), what.c_str());
  std::abort();
}

struct Parsed {
  IntParse result;
  int64_t value;
};

Parsed Parse(std::string_view text) {
  Parsed p{IntParse::kSyntax, kUntouched};
  p.result = ParseInt64(text, &p.value);
  if (p.result != IntParse::kOk && p.value != kUntouched) {
    Fail(text, std::string("wrote a value although it returned ") + NameOf(p.result));
  }
  return p;
}

void Expect(std::string_view text, IntParse result, int64_t value, std::string_view why) {
  Parsed p = Parse(text);
  if (p.result != result || (result == IntParse::kOk && p.value != value)) {
    Fail(text, std::string(why) + ": got " + NameOf(p.result) + " " + std::to_string(p.value) +
                   ", expected " + NameOf(result) + " " + std::to_string(value));
  }
}

bool IsDigitOf(char c, int base) {
  int d = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : 99;
  return d < base;
}

// `magnitude` in `base`, most significant digit first, with an underscore
// between every `group` digits.
std::string Digits(uint64_t magnitude, int base, int group) {
  std::string reversed;
  int count = 0;
  do {
    if (count > 0 && count % group == 0) reversed += '_';
    reversed += "0123456789abcdef"[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
    ++count;
  } while (magnitude != 0);
  return std::string(reversed.rbegin(), reversed.rend());
}

// Reads `text` as sign, base marker and digits with std::from_chars, when
// it holds no underscore and every byte after the marker is a digit of the
// base; returns false when it does not have that shape.
bool ReadWithFromChars(std::string_view text, IntParse* result, int64_t* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int base = 10;
  if (text[0] == '0') {
    base = 8;  // a leading zero is an octal digit itself
    const char marker = text.size() > 2 ? static_cast<char>(text[1] | 0x20) : '\0';
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      text.remove_prefix(2);
    }
  }
  for (char c : text) {
    if (!IsDigitOf(c, base)) return false;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (end != text.data() + text.size()) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  if (ec == std::errc::result_out_of_range || magnitude > kLimit ||
      (!negative && magnitude == kLimit)) {
    *result = IntParse::kOutOfRange;
    return true;
  }
  *result = IntParse::kOk;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool IsPlainDecimal(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Parsed parsed = Parse(text);

  if (IsPlainDecimal(text)) {
    // std::from_chars takes a minus sign but no plus sign.
    std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size()) Fail(text, "from_chars stopped early");
    Expect(text, ec == std::errc::result_out_of_range ? IntParse::kOutOfRange : IntParse::kOk,
           value, "plain decimal disagrees with from_chars");
  }

  IntParse result;
  int64_t value = 0;
  if (ReadWithFromChars(text, &result, &value)) {
    Expect(text, result, value, "disagrees with from_chars in its base");
  } else if (text.find('_') == std::string_view::npos && parsed.result == IntParse::kOk) {
    Fail(text, "accepted a text that is no run of digits");
  }

  if (parsed.result != IntParse::kSyntax && text.find('_') != std::string_view::npos) {
    // Underscores only separate digits: without them the value is the same.
    std::string plain;
    for (char c : text) {
      if (c != '_') plain += c;
    }
    Expect(plain, parsed.result, parsed.value, "changed by dropping its underscores");
  }

  if (parsed.result == IntParse::kOk) {
    const int64_t v = parsed.value;
    const std::string sign = v < 0 ? "-" : "";
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    Expect(std::to_string(v), IntParse::kOk, v, "decimal round trip");
    if (v >= 0) Expect("+" + std::to_string(v), IntParse::kOk, v, "decimal with plus sign");
    Expect(sign + Digits(magnitude, 10, 3), IntParse::kOk, v, "grouped decimal");
    Expect(sign + "0x" + Digits(magnitude, 16, 4), IntParse::kOk, v, "hexadecimal");
    Expect(sign + "0X_" + Digits(magnitude, 16, 100), IntParse::kOk, v, "hexadecimal, 0X_");
    Expect(sign + "0o" + Digits(magnitude, 8, 3), IntParse::kOk, v, "octal with marker");
    Expect(sign + "0" + Digits(magnitude, 8, 100), IntParse::kOk, v, "octal with leading zero");
    Expect(sign + "0b" + Digits(magnitude, 2, 8), IntParse::kOk, v, "base 2");
  }
  return 0;
}
