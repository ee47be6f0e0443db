// SPDX-License-Identifier: Apache-2.0
// The settings of a scan as a fuzzer's input picks them: the positions of
// the two fields, and either the whole range of instants or a window of two
// instants the input gives (an empty or reversed one included).
#ifndef URITALLY_FUZZ_SCAN_SETTINGS_INPUT_H_
#define URITALLY_FUZZ_SCAN_SETTINGS_INPUT_H_

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>

#include "analysis/line_analyzer.h"

namespace uritally::testing {

inline ScanSettings ConsumeScanSettings(FuzzedDataProvider& in) {
  ScanSettings settings;
  settings.uri_position = in.ConsumeIntegralInRange<int64_t>(-1, 8);
  settings.time_position = in.ConsumeIntegralInRange<int64_t>(-1, 8);
  if (in.ConsumeBool()) {
    settings.start_time = std::numeric_limits<int64_t>::min();
    settings.end_time = std::numeric_limits<int64_t>::max();
  } else {
    settings.start_time = in.ConsumeIntegral<int64_t>();
    settings.end_time = in.ConsumeIntegral<int64_t>();
  }
  return settings;
}

}  // namespace uritally::testing

#endif  // URITALLY_FUZZ_SCAN_SETTINGS_INPUT_H_
