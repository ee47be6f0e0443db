// SPDX-License-Identifier: Apache-2.0
#include "scan/decoder_budget.h"

namespace uritally {

bool MayStartAnotherDecoder(const RunningDecoders& running, size_t threads) {
  if (running.count == 0) return true;
  // The newcomer's own memory is not counted: 9 MiB held admits another 9, then 18 admits none.
  return running.count < threads && running.unmeasured == 0 &&
         running.memory < kDecoderMemoryBudget;
}

}  // namespace uritally
