// SPDX-License-Identifier: Apache-2.0
// Finding the spaces that bound a line's fields, and the line feed that
// ends the line, many bytes at a time: 16 bytes with SSE2 (every x86-64
// processor has it), 64 with AVX2 where the processor has that, and one at a
// time elsewhere. The line analyzer asks for the few spaces around the
// fields it reads, by their ordinals, and stops looking once it has them.
#ifndef URITALLY_ANALYSIS_FIELD_FINDER_H_
#define URITALLY_ANALYSIS_FIELD_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace uritally {

/// Finds the spaces of a line whose ordinals (0 for the first space) are
/// listed, in ascending order, in `wanted`, from the bits of the spaces of
/// one block of the line after another.
struct SpaceFinder {
  const uint64_t* wanted;
  size_t count;
  bool run;           ///< the wanted ordinals follow one another
  size_t* at;         ///< where the wanted spaces found so far stand
  size_t found = 0;   ///< how many of them there are
  uint64_t seen = 0;  ///< spaces before the current block

  /// Takes the spaces of the block at `base` (bit i: the byte at base + i
  /// is a space); true once all are found.
  bool Take(uint64_t spaces, size_t base) {
    const auto here = static_cast<uint64_t>(__builtin_popcountll(spaces));
    if (run && found < count) {
      // From the first wanted space in this block on, each wanted one is
      // the next space: the bits before it are cleared, then the lowest
      // bits are taken one after another.
      if (wanted[found] - seen < here) {
        for (uint64_t skip = wanted[found] - seen; skip > 0; --skip) spaces &= spaces - 1;
        do {
          at[found++] = base + static_cast<size_t>(__builtin_ctzll(spaces));
          spaces &= spaces - 1;
        } while (found < count && spaces != 0);
      }
      seen += here;
      return found == count;
    }
    // The wanted ones not found yet all come at or after `seen`. The lowest
    // bit left is always the space numbered `ordinal`: the bits of the
    // spaces before a wanted one are cleared, then its bit is taken.
    uint64_t ordinal = seen;
    while (found < count && wanted[found] - seen < here) {
      for (uint64_t skip = wanted[found] - ordinal; skip > 0; --skip) spaces &= spaces - 1;
      at[found] = base + static_cast<size_t>(__builtin_ctzll(spaces));
      spaces &= spaces - 1;
      ordinal = wanted[found++] + 1;
    }
    seen += here;
    return found == count;
  }
};

/// Whether the processor finds spaces 64 bytes at a time (AVX2).
bool HasWideBlocks();

/// Hands `finder` the spaces of `line` until it has found all it wants, a
/// block at a time (64 bytes when `wide`, 16 otherwise), then byte by
/// byte. Returns whether all were found; when not, the finder has seen
/// every space of the line. `wide` requires HasWideBlocks().
bool FindSpaces(std::string_view line, bool wide, SpaceFinder* finder);

/// What FindRunAndLineEnd returns when it leaves the line to FindSpaces.
inline constexpr size_t kNoLine = SIZE_MAX;

/// The usual case, in one pass over 64-byte blocks: the wanted spaces are a
/// run of `count` ordinals from `first` on. Finds the line feed that ends
/// the line at `begin` and, before it, the wanted spaces, whose places it
/// stores in `at`; returns where the line feed stands. Blocks may reach past
/// the line into the next ones, never past `avail`. Returns kNoLine when
/// the line holds fewer wanted spaces or no line feed was found:
/// FindSpaces then takes the line again. Requires HasWideBlocks().
size_t FindRunAndLineEnd(const char* begin, size_t avail, uint64_t first, size_t count, size_t* at);

/// What SkipShortLines counted.
struct ShortLines {
  uint64_t lines = 0;            ///< whole lines skipped
  uint64_t not_empty = 0;        ///< those of them that hold more than a carriage return
  uint64_t first_not_empty = 0;  ///< 1-based among the skipped lines; 0 when none
};

/// Skips the whole lines at `begin` that are empty (nothing, or a lone
/// carriage return, before the line feed) or hold fewer than `need` spaces,
/// 64 bytes at a time, and counts them in `*out`. Stops before the first
/// line that is neither, before a non-empty line whose first byte may begin
/// compressed data (MayStartCompressed) or is '{', before a line without a line feed in the `avail`
/// bytes and before a line that starts at `limit` or later. Returns the
/// index past the last line feed skipped (0 when none). A block of nothing
/// but empty lines is counted at once. `wide` requires HasWideBlocks().
size_t SkipShortLines(const char* begin, size_t avail, size_t limit, uint64_t need, bool wide,
                      ShortLines* out);

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_FIELD_FINDER_H_
