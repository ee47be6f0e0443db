// SPDX-License-Identifier: Apache-2.0
#include "analysis/field_shapes.h"

#include <map>

namespace uritally {
namespace {

// Checks fields of a log line by their form, and takes a vote across lines on where such a field
// stands. The timestamp checks walk a pattern beside the field's first bytes, so values go
// unchecked: an ISO month of 99 passes. The vote runs whichever check its caller hands in, and no
// state outlives a call.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool LooksLikeUri(std::string_view uri) {
  return (!uri.empty() && uri.front() == '/') || uri == "*" || uri.starts_with("http://") ||
         uri.starts_with("https://");
}

bool OpensTimestamp(std::string_view field) {
  // [dd/Mon/yyyy:hh:mm:ss: 'd' a digit, 'M' a letter, the rest as it stands.
  static constexpr std::string_view kShape = "[dd/MMM/dddd:dd:dd:dd";
  // Keeps field[i] within bounds below; bytes past the shape are never read.
  if (field.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const char c = field[i];
    if (want == 'd' ? !IsDigit(c) : want == 'M' ? !IsLetter(c) : c != want) return false;
  }
  return true;
}

bool OpensIsoTimestamp(std::string_view field) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (field.starts_with('[')) field.remove_prefix(1);
  if (field.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const char c = field[i];
    // Setting bit 0x20 folds case, so both 'T' and 't' pass.
    if (want == 'd' ? !IsDigit(c) : want == 'T' ? (c | 0x20) != 't' : c != want) return false;
  }
  return true;
}

int64_t FieldMostLike(const std::vector<std::string>& lines, bool (*looks)(std::string_view),
                      size_t after) {
  std::map<size_t, size_t> votes;
  size_t voters = 0;  // the lines with a field alike
  for (const std::string& line : lines) {
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
      const size_t space = line.find(' ', from);
      fields.emplace_back(line.data() + from,
                          (space == std::string::npos ? line.size() : space) - from);
      if (space == std::string::npos) break;
      from = space + 1;
    }
    bool voted = false;
    // With `after` 1 and six fields, k runs from 1 to 3. Adding on the left, rather than
    // subtracting from size(), keeps short lines from wrapping around.
    for (size_t k = 1; k + after + 1 < fields.size(); ++k) {
      if (looks(fields[k])) {
        ++votes[k];
        voted = true;
      }
    }
    // A line counts once here, even when several of its fields got a vote.
    voters += voted;
  }
  // The field most alike, the first of those alike as often.
  int64_t best = -1;
  size_t best_votes = 0;
  for (const auto& [k, n] : votes) {
    // The map ascends by field number, so the strict comparison leaves a tie with the lowest.
    if (n > best_votes) {
      best = static_cast<int64_t>(k);
      best_votes = n;
    }
  }
  // Three votes of five voters win (6 > 5), two of four do not; no voters gives -1.
  return 2 * best_votes > voters ? best : -1;
}

}  // namespace uritally
