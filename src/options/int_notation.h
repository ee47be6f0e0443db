// SPDX-License-Identifier: Apache-2.0
// The notation of integer option values: an optional sign, then decimal,
// or hexadecimal ("0x"), octal ("0o" or a leading "0") or base 2 ("0b"),
// with single underscores allowed between digits.
#ifndef URITALLY_OPTIONS_INT_NOTATION_H_
#define URITALLY_OPTIONS_INT_NOTATION_H_

#include <cstdint>
#include <string_view>

namespace uritally::options {

enum class IntParse {
  kOk,          ///< the value is well formed and fits
  kSyntax,      ///< malformed: bad sign, marker, underscore or digit, or empty
  kOutOfRange,  ///< well formed as far as read, but outside the signed 64-bit range
};

/// Converts `text` to a signed 64-bit integer. *value is written only on kOk.
IntParse ParseInt64(std::string_view text, int64_t* value);

}  // namespace uritally::options

#endif  // URITALLY_OPTIONS_INT_NOTATION_H_
