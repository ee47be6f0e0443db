// SPDX-License-Identifier: Apache-2.0
// The shape of the merged report: its form, how many of its first rows it
// lists, and whether URIs are counted under their paths.
#ifndef URITALLY_MERGE_SHAPE_H_
#define URITALLY_MERGE_SHAPE_H_

#include <cstdint>
#include <optional>

namespace uritally {

/// The forms the merged report can take.
enum class Form {
  kText,    ///< the report as uritally writes it
  kTsv,     ///< a header row "uri<TAB>count", then a row per URI
  kCsv,     ///< the same, comma-separated and quoted as RFC 4180 quotes
  kJson,    ///< one object: run time, totals, the ranked array
  kNdjson,  ///< one object a line: a URI each, then the totals
  kHtml,    ///< one self-contained page to look at
};

struct Shape {
  Form form = Form::kText;
  /// At most this many rows; the rest are told as a count. Without it,
  /// every row, except in a page, which lists kPageRows.
  std::optional<uint64_t> top;
  /// Each URI cut at its first '?', and the counts of one path summed.
  bool paths = false;
};

/// The rows a page lists when --top does not say.
inline constexpr uint64_t kPageRows = 1000;

}  // namespace uritally

#endif  // URITALLY_MERGE_SHAPE_H_
