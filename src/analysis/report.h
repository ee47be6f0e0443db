// SPDX-License-Identifier: Apache-2.0
// The report's text: the ranked tally (analysis/ranking) beneath a banner
// that names the author, a contact address and how long the analysis took.
// Here it is made in memory; run/report_writer writes it out.
#ifndef URITALLY_ANALYSIS_REPORT_H_
#define URITALLY_ANALYSIS_REPORT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/ranking.h"

namespace uritally {

/// The contact address that the banner gives.
inline constexpr std::string_view kContactEmail = "tamsorel@uritally.org";

/// The banner, ending with the empty line that separates it from the list.
std::string Banner(std::string_view elapsed);

/// The bytes that a line needs beyond its URI: " ", a count of at most 20
/// characters and "\n".
inline constexpr size_t kCountRoom = 22;

/// Makes "URI count\n" for `entry` at `p`, which has room for it, and
/// returns where the line ends. Without `with_uri` it makes only
/// " count\n", for a URI that the caller writes out on its own.
inline char* FormatLine(char* p, const kv& entry, bool with_uri) {
  if (with_uri) {
    std::memcpy(p, entry.Key.data(), entry.Key.size());
    p += entry.Key.size();
  }
  *p++ = ' ';
  p = std::to_chars(p, p + 20, entry.Value).ptr;
  *p++ = '\n';
  return p;
}

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_REPORT_H_
