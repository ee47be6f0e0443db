// SPDX-License-Identifier: Apache-2.0
//
// The escapes of the merged report's machine forms, written out at a
// pointer that has room for them: a JSON string, a CSV field, HTML text and
// a decimal count wider than 64 bits.
//
// A URI of a report that uritally wrote holds no control character, no DEL
// and only well-formed UTF-8: its renderer escapes them (\t, \x01, \u007f,
// \xff). A report that another program wrote may hold them raw; Clean
// escapes them as uritally would, so that every form stays valid text, and
// leaves every other byte as it is.
#ifndef URITALLY_MERGE_ESCAPES_H_
#define URITALLY_MERGE_ESCAPES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace uritally {

__extension__ typedef unsigned __int128 WideCount;

/// The most bytes that one byte of a URI becomes, cleaned and then escaped
/// for any form: DEL, cleaned to "\u007f", is "\\u007f" in JSON.
inline constexpr size_t kEscapeGrowth = 7;

/// The most characters of a WideCount in decimal.
inline constexpr size_t kWideDigits = 39;

/// `uri` itself when it holds nothing to clean; otherwise `uri` cleaned
/// into *scratch, which the result then refers to.
std::string_view Clean(std::string_view uri, std::string* scratch);

/// True iff `text` is plain ASCII (common/render: 0x20..0x7E but '"' and
/// '\\') and holds no comma: a CSV field to copy as it is.
bool IsPlainCsv(std::string_view text);

/// Writes `text` at `p` as a JSON string, between double quotes, with '"'
/// and '\' escaped; returns the end. REQUIRES: `text` is clean.
char* PutJsonString(char* p, std::string_view text);

/// Writes `text` at `p` as an RFC 4180 field: as it is, or between double
/// quotes, each one doubled, when it holds a comma or a double quote.
/// REQUIRES: `text` is clean, and so holds no line break.
char* PutCsvField(char* p, std::string_view text);

/// Writes `text` at `p` with '&', '<', '>', '"' and '\'' as HTML character
/// references, fit for an element's text and a quoted attribute.
char* PutHtmlText(char* p, std::string_view text);

/// Writes `value` in decimal at `p`; returns the end.
char* PutDecimal(char* p, WideCount value);

/// The same as the Put functions, appended to a string.
void AppendJsonString(std::string_view text, std::string* out);
void AppendHtmlText(std::string_view text, std::string* out);
void AppendDecimal(WideCount value, std::string* out);

}  // namespace uritally

#endif  // URITALLY_MERGE_ESCAPES_H_
