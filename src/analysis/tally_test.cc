// SPDX-License-Identifier: Apache-2.0
#include "analysis/tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace uritally {
namespace {

using Plain = std::map<std::string, int64_t>;

// What ForEach lists, as a map; a URI listed twice shows with count -1.
Plain Listed(const Counts& counts) {
  Plain listed;
  counts.ForEach([&](std::string_view uri, int64_t count) {
    auto [it, fresh] = listed.emplace(uri, count);
    if (!fresh) it->second = -1;
  });
  return listed;
}

TEST(Counts, MergedTalliesListEveryUriOnceWithItsTotal) {
  // Several tallies that share some URIs, merged in turn into the first one
  // (or into an empty one), as the threads' tallies are; then more requests
  // for URIs that came from any of them, and for new ones.
  std::mt19937_64 rng(42);
  // Tallies that fill one part after another (2 MiB of entries each) on
  // the way, and URIs of 1 MiB, take the same paths across their parts.
  // Large tallies are merged on two threads, each taking about half of the
  // other tally's entries, split inside a part or between parts.
  for (size_t parts : {2, 3, 5}) {
    for (bool into_empty : {false, true}) {
      const bool small_parts = parts == 3;
      const int scale = into_empty || parts == 5 ? 1 : 50;
      SCOPED_TRACE(std::to_string(parts) + " tallies" + (into_empty ? ", into an empty one" : "") +
                   (small_parts ? ", parts of 2 MiB" : "") + (scale > 1 ? ", large" : ""));
      Plain expected;
      std::vector<Counts> tallies;
      for (size_t i = 0; i < parts; ++i)
        tallies.push_back(small_parts ? Counts(2 << 20) : Counts());
      for (Counts& tally : tallies) {
        for (int i = 0; i < 3000 * scale; ++i) {
          // Part of the URIs one byte apart, one a prefix of another, or empty.
          std::string uri = "/p" + std::to_string(rng() % (5000 * scale));
          if (rng() % 8 == 0) uri.push_back('\0');
          if (rng() % 500 == 0) uri.clear();
          if (small_parts && rng() % (600 * scale) == 0) uri.append(1 << 20, 'x');
          const int64_t count = 1 + static_cast<int64_t>(rng() % 4);
          tally.Add(Counts::MakeKey(uri), count);
          expected[uri] += count;
        }
      }
      Counts merged;
      for (size_t i = 0; i < parts; ++i) {
        if (i == 0 && !into_empty) {
          merged = std::move(tallies[0]);
        } else {
          merged.Merge(std::move(tallies[i]));
          EXPECT_TRUE(tallies[i].empty());
        }
      }
      for (const std::string uri : {"/p1", "/p4999", "/new", ""}) {
        merged.Add(uri);
        ++expected[uri];
      }
      EXPECT_EQ(merged.size(), expected.size());
      merged.DropIndex();
      EXPECT_EQ(Listed(merged), expected);
    }
  }
}

}  // namespace
}  // namespace uritally
