// SPDX-License-Identifier: Apache-2.0
#include "analysis/field_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uritally {
namespace {

// The places of the spaces of `line`, found a byte at a time.
std::vector<size_t> SpacesOf(std::string_view line) {
  std::vector<size_t> spaces;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') spaces.push_back(i);
  }
  return spaces;
}

// A line of `length` bytes whose spaces fall where `seed` says, some of
// them in runs, with no line feed.
std::string LineOf(size_t length, uint64_t seed) {
  std::string line(length, 'x');
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    if ((seed >> 60) < 5) line[i] = ' ';
  }
  return line;
}

// Sets of wanted ordinals, as the line analyzer asks for them: runs, with
// and without the first space, and ordinals with gaps between them.
const std::vector<std::vector<uint64_t>> kWanted = {
    {0}, {0, 1}, {2, 3, 4, 5}, {5, 6, 7}, {0, 1, 2, 3, 4, 5}, {1, 2, 6, 7}, {3, 9, 10}, {40, 41},
};

bool IsRun(const std::vector<uint64_t>& wanted) {
  return wanted.back() - wanted.front() == wanted.size() - 1;
}

// Every line length from 0 to past three 64-byte blocks, at every offset
// from the start of a 64-byte block, in both block widths.
TEST(FieldFinder, FindSpacesAgreesWithAByteLoop) {
  std::vector<bool> widths = {false};
  if (HasWideBlocks()) widths.push_back(true);
  for (bool wide : widths) {
    for (size_t length = 0; length <= 200; ++length) {
      for (size_t offset = 0; offset < 64; ++offset) {
        const std::string line = LineOf(length, length * 64 + offset);
        // Bytes before and after the line that a block must not count.
        const std::string buffer = std::string(offset, ' ') + line + std::string(64, ' ');
        const std::string_view view(buffer.data() + offset, length);
        const std::vector<size_t> spaces = SpacesOf(view);
        for (const std::vector<uint64_t>& wanted : kWanted) {
          SCOPED_TRACE(::testing::Message()
                       << "wide " << wide << ", length " << length << ", offset " << offset
                       << ", wanted from " << wanted.front());
          size_t at[6] = {};
          SpaceFinder finder{wanted.data(), wanted.size(), IsRun(wanted), at};
          const bool all = FindSpaces(view, wide, &finder);
          size_t expected = 0;
          while (expected < wanted.size() && wanted[expected] < spaces.size()) ++expected;
          ASSERT_EQ(all, expected == wanted.size());
          ASSERT_EQ(finder.found, expected);
          for (size_t i = 0; i < expected; ++i) ASSERT_EQ(at[i], spaces[wanted[i]]) << i;
          if (!all) {
            ASSERT_EQ(finder.seen, spaces.size());
          }
        }
      }
    }
  }
}

// A line, its line feed and more lines after it within what may be read:
// the quick path finds the line feed and the run of wanted spaces before
// it, or declines, and declines only when the answer is not in the whole
// 64-byte blocks of what may be read.
TEST(FieldFinder, FindRunAndLineEndAgreesWithAByteLoop) {
  if (!HasWideBlocks()) GTEST_SKIP() << "the processor has no 64-byte blocks";
  for (size_t length = 0; length <= 200; ++length) {
    for (size_t offset = 0; offset < 64; ++offset) {
      // After the line: nothing, not even a line feed; the line feed
      // alone; the line feed and lines of other lengths.
      for (size_t after : {size_t{0}, size_t{1}, size_t{64}, size_t{131}}) {
        std::string rest = LineOf(length, length * 64 + offset);
        if (after > 0) rest += "\n" + LineOf(after - 1, after + length);
        const std::string buffer = std::string(offset, ' ') + rest + std::string(64, '\n');
        const char* begin = buffer.data() + offset;
        const size_t line_feed = rest.find('\n');
        const std::vector<size_t> spaces =
            SpacesOf(std::string_view(rest).substr(0, std::min(line_feed, rest.size())));
        for (const std::vector<uint64_t>& wanted : kWanted) {
          if (!IsRun(wanted)) continue;
          SCOPED_TRACE(::testing::Message()
                       << "length " << length << ", offset " << offset << ", after " << after
                       << ", wanted from " << wanted.front());
          size_t at[6] = {};
          const size_t end =
              FindRunAndLineEnd(begin, rest.size(), wanted.front(), wanted.size(), at);
          const bool answer = line_feed != std::string::npos && wanted.back() < spaces.size();
          if (!answer) {
            ASSERT_EQ(end, kNoLine);
            continue;
          }
          if (end == kNoLine) {
            ASSERT_GE(spaces[wanted.back()], rest.size() / 64 * 64);
            continue;
          }
          ASSERT_EQ(end, line_feed);
          for (size_t i = 0; i < wanted.size(); ++i) ASSERT_EQ(at[i], spaces[wanted[i]]) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace uritally
