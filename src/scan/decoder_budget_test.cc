// SPDX-License-Identifier: Apache-2.0
#include "scan/decoder_budget.h"

#include <gtest/gtest.h>

namespace uritally {
namespace {

TEST(DecoderBudget, AnotherDecoderStartsOnlyBesideSmallMeasuredOnes) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    RunningDecoders running;
    size_t threads;
    bool may_start;
  } cases[] = {
      {{0, 0, 0}, 1, true},  // the first always starts
      {{0, 0, 0}, 4, true},
      {{1, 0, 400 << 10}, 2, true},   // a gzip decoder
      {{1, 0, 400 << 10}, 1, false},  // no thread left
      {{3, 0, 12 * kMiB}, 4, true},   // three of zstd's default level
      {{4, 0, 12 * kMiB}, 4, false},
      {{1, 0, 9 * kMiB}, 8, true},    // xz -6
      {{2, 0, 18 * kMiB}, 8, false},  // two xz -6 fill the budget
      {{1, 0, kDecoderMemoryBudget - 1}, 8, true},
      {{1, 0, kDecoderMemoryBudget}, 8, false},  // a window of 16 MiB decodes alone
      {{1, 0, 129 * kMiB}, 8, false},            // zstd --long=27
      {{1, 1, 0}, 8, false},                     // one not measured yet
      {{3, 1, 2 * kMiB}, 8, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayStartAnotherDecoder(c.running, c.threads), c.may_start)
        << c.running.count << " running, " << c.running.unmeasured << " not measured, "
        << c.running.memory << " bytes held, " << c.threads << " threads";
  }
}

}  // namespace
}  // namespace uritally
