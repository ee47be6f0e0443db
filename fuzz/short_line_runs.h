// SPDX-License-Identifier: Apache-2.0
// Logs for the scanning fuzzers: the input's remaining bytes, with runs of
// empty lines, lines of a lone carriage return and lines too short to hold
// the usual fields put in at places the input picks. Such runs are counted
// a block of 64 bytes at a time, and random bytes seldom hold runs long
// enough to fill blocks.
#ifndef URITALLY_FUZZ_SHORT_LINE_RUNS_H_
#define URITALLY_FUZZ_SHORT_LINE_RUNS_H_

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace uritally::testing {

/// Consumes the rest of `in` as a log, with up to three runs of short lines.
inline std::string LogWithShortLineRuns(FuzzedDataProvider& in) {
  static constexpr const char* kLines[] = {
      "\n", "\r\n", "\r\r\n", "x\n", "a b\r\n", "- - -\n", "1.2.3.4 - - [x /a b\n"};
  struct Run {
    uint16_t at;
    std::string lines;
  };
  std::vector<Run> runs(in.ConsumeIntegralInRange(0, 3));
  for (Run& run : runs) {
    run.at = in.ConsumeIntegral<uint16_t>();
    const int count = in.ConsumeIntegralInRange(1, 300);
    // Mostly one kind of line; now and then a mix of all of them.
    const int kind = in.ConsumeIntegralInRange(0, static_cast<int>(std::size(kLines)));
    for (int i = 0; i < count; ++i) {
      run.lines +=
          kind < static_cast<int>(std::size(kLines)) ? kLines[kind] : kLines[(i * 7 + i / 3) % 7];
    }
  }
  std::string log = in.ConsumeRemainingBytesAsString();
  // From the back, so that the places picked refer to the bytes as given.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.at > b.at; });
  for (const Run& run : runs) log.insert(std::min<size_t>(run.at, log.size()), run.lines);
  return log;
}

}  // namespace uritally::testing

#endif  // URITALLY_FUZZ_SHORT_LINE_RUNS_H_
