// SPDX-License-Identifier: Apache-2.0
#include "analysis/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/tally.h"

namespace uritally {
namespace {

using Expected = std::vector<std::pair<std::string, int64_t>>;

// Tallies `uris` (each URI with its count) in a scrambled order and checks
// the ranking against a plain sort: most requested first, ties in byte
// order of the URI. With `tallies` > 1, the requests are shared out over
// that many tallies, as the scanning threads have them, part of a URI's
// count in one and the rest in another, and the tallies are merged first.
// The ranking may use `threads` threads.
void ExpectRankedInOrder(Expected uris, uint64_t seed, size_t tallies = 1, unsigned threads = 2) {
  std::mt19937_64 rng(seed);
  std::shuffle(uris.begin(), uris.end(), rng);
  std::vector<Counts> parts(tallies);
  for (const auto& [uri, count] : uris) {
    const int64_t first = count > 1 && rng() % 2 == 0 ? count / 2 : count;
    parts[rng() % tallies].Add(Counts::MakeKey(uri), first);
    if (first != count) parts[rng() % tallies].Add(Counts::MakeKey(uri), count - first);
  }
  Counts counts = std::move(parts[0]);
  for (size_t i = 1; i < tallies; ++i) counts.Merge(std::move(parts[i]));
  std::sort(uris.begin(), uris.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });

  const Ranking ss = Rank(counts, Executor(threads));
  ASSERT_EQ(ss.size(), uris.size());
  size_t faults = 0;
  for (size_t i = 0; i < ss.size() && faults < 5; ++i) {
    if (ss[i].Key != uris[i].first || ss[i].Value != uris[i].second) {
      ADD_FAILURE() << "at " << i << ": got " << ss[i].Key << " " << ss[i].Value << ", want "
                    << uris[i].first << " " << uris[i].second;
      ++faults;
    }
  }
}

// URIs that share long beginnings and few counts, so that most comparisons
// tie on the count and on the first bytes; bytes from 0x80 up, which order
// above ASCII; and a URI that equals another but for trailing zero bytes.
Expected TrickyUris(size_t n) {
  Expected uris;
  std::mt19937_64 rng(n);
  // Prefixes of 1, 8 and 16 bytes put the first difference in each of the
  // words an item holds; one of 34 bytes puts it past them.
  const std::string prefixes[] = {"/images/zone/4286bd4ed646c8.gif?w=",
                                  "/a",
                                  "/api/v1/",
                                  "/products/partne",
                                  "/\xe8\xb7\xaf/",
                                  std::string("/z\0", 3)};
  constexpr size_t kPrefixes = sizeof prefixes / sizeof prefixes[0];
  for (size_t i = 0; i < n; ++i) {
    std::string uri = prefixes[i % kPrefixes] + std::to_string(i / kPrefixes);
    uris.emplace_back(std::move(uri), static_cast<int64_t>(1 + rng() % 3));
  }
  uris.emplace_back(std::string("/z\0\0\0", 5), 1);
  uris.emplace_back("/z", 1);
  uris.emplace_back(std::string(5000, 'x'), 1);
  uris.emplace_back(std::string(5000, 'x') + "y", 1);
  uris.emplace_back("/big", INT64_MAX);
  return uris;
}

TEST(Rank, MostRequestedFirstTiesInByteOrder) {
  // A small tally is sorted in one run, a large one in two halves at once
  // that are then merged.
  for (size_t n : {0, 1, 100, 1000, 150000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    ExpectRankedInOrder(TrickyUris(n), n + 1);
  }
  // A merged tally is listed part by part, a large one on two threads.
  for (size_t tallies : {2, 3}) {
    SCOPED_TRACE(std::to_string(tallies) + " tallies merged");
    ExpectRankedInOrder(TrickyUris(150000), tallies, tallies);
  }
  // Held to one thread, a large tally is sorted and listed in one run.
  for (size_t tallies : {1, 3}) {
    SCOPED_TRACE(std::to_string(tallies) + " tallies on one thread");
    ExpectRankedInOrder(TrickyUris(150000), tallies + 7, tallies, 1);
  }
}

// Random tallies, against the plain sort: URIs of up to 60 bytes drawn from
// a few bytes (the zero byte, ASCII, bytes from 0x80 up) behind one of a
// few shared beginnings, some as long as several digits, so that many are
// beginnings of others; counts from a narrow range, so that most tie.
TEST(Rank, RandomTalliesRankAsAPlainSort) {
  const std::string beginnings[] = {"", "/", std::string(20, 'p'), std::string(150, 'q') + "/r"};
  const char bytes[] = {'/', 'a', 'b', '\0', '\x7f', '\x80', '\xff'};
  for (size_t n : {50, 3000, 120000}) {
    for (int64_t counts : {1, 3, 1000}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", counts up to " + std::to_string(counts));
      std::mt19937_64 rng(n * counts);
      std::set<std::string> seen;
      Expected uris;
      while (uris.size() < n) {
        std::string uri = beginnings[rng() % 4];
        const size_t length = rng() % 61;
        for (size_t i = 0; i < length; ++i) uri += bytes[rng() % sizeof bytes];
        if (!seen.insert(uri).second) continue;
        uris.emplace_back(std::move(uri), 1 + static_cast<int64_t>(rng() % counts));
      }
      ExpectRankedInOrder(uris, n, 2);
      ExpectRankedInOrder(uris, n, 1, 1);
    }
  }
}

// Millions of URIs with one count are ranked by their bytes alone. Here
// every URI is new, they share their first eleven bytes, and they differ
// first in decimal digits; and one count may hold most URIs of a tally
// whose counts are otherwise spread, which the two threads must share.
TEST(Rank, EqualCountsByTheirBytes) {
  Expected uris;
  for (size_t i = 0; i < 300000; ++i) {
    uris.emplace_back(
        "/api/items/" + std::to_string(i * 7919 % 1000003) + "?sid=" + std::to_string(i % 97), 1);
  }
  ExpectRankedInOrder(uris, 1);
  for (size_t i = 0; i < uris.size(); i += 50) uris[i].second = 2 + static_cast<int64_t>(i % 500);
  ExpectRankedInOrder(uris, 2, 2);
}

TEST(Rank, EmptyTally) {
  Counts counts;
  EXPECT_TRUE(Rank(counts, Executor(2)).empty());
}

}  // namespace
}  // namespace uritally
