// SPDX-License-Identifier: Apache-2.0
// How many compressed streams the scan decodes side by side: as many as
// the threads allow while the decoders hold little memory, one at a time
// when a decoder's window alone is large. The memory of a run over many
// compressed logs is then about that of one log, whatever their number.
#ifndef URITALLY_SCAN_DECODER_BUDGET_H_
#define URITALLY_SCAN_DECODER_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace uritally {

/// While the decoders running hold less than this, another may start
/// beside them. The decoders of gzip, bzip2, lz4, zstd at its usual levels
/// and xz up to -6 hold at most about 9 MiB, and go side by side; a window
/// or dictionary of 16 MiB or more (`zstd --long`, `xz -7` and above) is
/// decoded alone.
inline constexpr uint64_t kDecoderMemoryBudget = uint64_t{16} << 20;

/// The streams' decoders that have started and not ended.
struct RunningDecoders {
  size_t count = 0;
  /// Of those, the ones that have not finished a step yet: until then
  /// the memory they will hold is not known.
  size_t unmeasured = 0;
  /// What the others hold (Source::MemoryHeld after their last step).
  uint64_t memory = 0;
};

/// Whether a new stream's decoder may start beside `running`, on
/// `threads` threads: always when none runs; otherwise only with a thread
/// left for it, every running decoder measured, and their memory under
/// kDecoderMemoryBudget.
bool MayStartAnotherDecoder(const RunningDecoders& running, size_t threads);

}  // namespace uritally

#endif  // URITALLY_SCAN_DECODER_BUDGET_H_
