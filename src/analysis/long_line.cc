// SPDX-License-Identifier: Apache-2.0
#include "analysis/long_line.h"

#include "analysis/compressed_line.h"

namespace uritally {

void LineReducer::Begin() {
  line_.uri.clear();
  line_.time1.clear();
  line_.time2.clear();
  line_.last_field = 0;
  line_.size = 0;
  line_.head.clear();
  line_.glued = nullptr;
  last_byte_ = 0;
  glue_.Begin();
}

void LineReducer::Feed(std::string_view piece) {
  if (piece.empty()) return;
  if (line_.head.size() < kLineMagicBytes) {
    line_.head.append(piece.substr(0, kLineMagicBytes - line_.head.size()));
  }
  line_.size += piece.size();
  last_byte_ = piece.back();
  glue_.Feed(piece);
  while (!piece.empty()) {
    const size_t space = piece.find(' ');
    const std::string_view part = piece.substr(0, space);
    // Keep only the bytes of the fields that the analysis reads.
    if (line_.last_field == fields_.uri) line_.uri.append(part);
    if (line_.last_field == fields_.time1) line_.time1.append(part);
    if (line_.last_field == fields_.time2) line_.time2.append(part);
    if (space == std::string_view::npos) return;
    piece.remove_prefix(space + 1);
    ++line_.last_field;
  }
}

ReducedLine& LineReducer::End(bool ended_by_line_feed) {
  line_.glued = glue_.End(ended_by_line_feed);
  if (ended_by_line_feed && line_.size > 0 && last_byte_ == '\r') {
    // The carriage return before the line feed is no part of the line; it
    // stands at the end of the last field.
    --line_.size;
    const uint64_t last = line_.last_field;
    if (last == fields_.uri) line_.uri.pop_back();
    if (last == fields_.time1) line_.time1.pop_back();
    if (last == fields_.time2) line_.time2.pop_back();
  }
  return line_;
}

}  // namespace uritally
