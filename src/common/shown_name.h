// SPDX-License-Identifier: Apache-2.0
// How a name the user gave (a log, a report) appears in a message or a note.
#ifndef URITALLY_COMMON_SHOWN_NAME_H_
#define URITALLY_COMMON_SHOWN_NAME_H_

#include <string>
#include <string_view>

namespace uritally {

/// `named` as given on the command line, rendered as the report renders a
/// URI: on one line, without quotes, with a line feed, an escape sequence or
/// a byte that is not UTF-8 shown escaped ("access.log.2.gz" stays as it
/// is); "-" is 标准输入.
std::string ShownName(std::string_view named);

}  // namespace uritally

#endif  // URITALLY_COMMON_SHOWN_NAME_H_
