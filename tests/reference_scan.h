// SPDX-License-Identifier: Apache-2.0
// A slow, plain reading of the line rules, for tests and fuzz targets to
// hold the fast scanning path against: the whole input is cut into lines,
// every line is rendered whole and split into all of its fields, and each
// line is decided with nothing shared with the next one. The rendering and
// the timestamp form are read here on their own, without the program's
// routines, so that a fault in those shows as a disagreement.
#ifndef URITALLY_TESTS_REFERENCE_SCAN_H_
#define URITALLY_TESTS_REFERENCE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/line_analyzer.h"
#include "analysis/line_notes.h"
#include "analysis/tally.h"
#include "common/status.h"
#include "input/source.h"

namespace uritally::testing {

/// Counts per URI in byte order of the URI, and the notes on the lines
/// the count could not use.
struct ScanResult {
  std::map<std::string, int64_t> counts;
  LineNotes notes;

  bool operator==(const ScanResult&) const = default;
};

/// The lines of `input`: cut at every line feed, a carriage return right
/// before the line feed dropped, no empty line after a final line feed.
std::vector<std::string> ReferenceLines(std::string_view input);

/// The fields of `text`: cut at every space, k spaces giving k + 1 fields.
std::vector<std::string> ReferenceFields(std::string_view text);

/// `line` rendered as a quoted text: well-formed UTF-8 characters that are
/// printable in Unicode 11.0.0 as they are, everything else escaped.
std::string ReferenceQuote(std::string_view line);

/// The instant that a timestamp which does not parse stands for:
/// 0001-01-01 00:00:00 UTC in Unix seconds.
inline constexpr int64_t kReferenceZeroInstant = -62135596800;

/// Reads `text` whole as an access-log timestamp ("10/Oct/2000:13:55:36
/// -0700") and stores its instant in Unix seconds; false when it has not
/// that form, *unix_seconds then untouched.
bool ReferenceTimestamp(std::string_view text, int64_t* unix_seconds);

/// Reads `text` whole as an ISO 8601 timestamp ("2000-10-10T13:55:36-07:00",
/// "…Z", with a fraction or not) as ReferenceTimestamp does.
bool ReferenceIsoTimestamp(std::string_view text, int64_t* unix_seconds);

/// The tally of `input` under `settings`, worked out line by line.
ScanResult ReferenceScan(std::string_view input, const ScanSettings& settings);

/// The notes without what depends on where the input was cut into
/// stretches, which a plain reading cannot tell: the lines kept as samples,
/// and the timestamps seen before one in the window was met.
LineNotes Comparable(LineNotes notes);

/// The fast path's tally in the same form, its notes made Comparable.
ScanResult ToScanResult(const Counts& counts, const LineNotes& notes);

/// A readable account of a result, for failure messages.
std::string Describe(const ScanResult& result);

/// The settings in one line, for failure messages.
std::string Describe(const ScanSettings& settings);

/// Hands out a string in chunks of random size between 1 and `max_chunk`
/// bytes (and never more than asked for), so that reads end anywhere.
class StringSource : public Source {
 public:
  StringSource(std::string data, uint64_t seed, size_t max_chunk)
      : data_(std::move(data)), rng_(seed), max_chunk_(max_chunk == 0 ? 1 : max_chunk) {}
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  std::string data_;
  size_t pos_ = 0;
  std::mt19937_64 rng_;
  size_t max_chunk_;
};

/// Hands out `data` in chunks of at most `max_chunk` bytes, then fails
/// with an IoError whose message is `reason`.
class FailingSource : public Source {
 public:
  FailingSource(std::string data, size_t max_chunk, std::string reason)
      : data_(std::move(data)),
        max_chunk_(max_chunk == 0 ? 1 : max_chunk),
        reason_(std::move(reason)) {}
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t max_chunk_;
  std::string reason_;
};

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_REFERENCE_SCAN_H_
