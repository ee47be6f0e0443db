// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_outcome.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/executor.h"

namespace uritally {

void MergeTallies(Counts* into, Counts&& other) { into->Merge(std::move(other), Executor(2)); }

ScanOutcome MergeOutcomes(std::vector<ScanOutcome>& parts) {
  if (parts.empty()) return ScanOutcome();
  // Part i's lines follow part i-1's in the input.
  LineNotes notes;
  for (const ScanOutcome& part : parts) notes.Append(part.notes);

  // Merge into the largest tally, so that the fewest entries are looked up.
  auto largest = std::max_element(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    return a.counts.size() < b.counts.size();
  });
  ScanOutcome outcome = std::move(*largest);
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it == largest) continue;
    MergeTallies(&outcome.counts, std::move(it->counts));
    if (outcome.status.ok() && !it->status.ok()) outcome.status = it->status;
  }
  outcome.notes = notes;
  return outcome;
}

}  // namespace uritally
