// SPDX-License-Identifier: Apache-2.0
#include "analysis/entry_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace uritally {
namespace {

TEST(EntryIndex, FindsEveryEntryAmongSharedTagsAcrossGrowth) {
  // Entries whose tags repeat (as a hash's top half may) form long runs of
  // slots that wrap round the table's end; each must still be found by its
  // own test, before and after the table grows, and be inserted once.
  for (uint32_t tags : {1u, 7u, 1000u}) {
    SCOPED_TRACE(std::to_string(tags) + " tags");
    EntryIndex index;
    EXPECT_EQ(index.Find(0, [](uint32_t) { return true; }), EntryIndex::kNone);
    const uint32_t n = tags == 1 ? 500 : 20000;
    std::vector<int> made(n, 0);
    for (uint32_t round = 0; round < 2; ++round) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t unit = index.FindOrInsert(
            i % tags, [&](uint32_t u) { return u == i; },
            [&] {
              ++made[i];
              return i;
            });
        EXPECT_EQ(unit, i);
      }
    }
    EXPECT_EQ(index.size(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(made[i], 1) << i;
      EXPECT_EQ(index.Find(i % tags, [&](uint32_t u) { return u == i; }), i);
      EXPECT_EQ(index.Find(i % tags + tags, [&](uint32_t) { return true; }), EntryIndex::kNone);
    }
    // A table made large ahead and filled with Insert finds them the same.
    EntryIndex moved = std::move(index);
    EntryIndex other;
    other.Reserve(n);
    for (uint32_t i = 0; i < n; ++i) other.Insert(i % tags, EntryIndex::kMaxUnit - i);
    for (uint32_t i = 0; i < n; i += 97) {
      EXPECT_EQ(moved.Find(i % tags, [&](uint32_t u) { return u == i; }), i);
      EXPECT_EQ(other.Find(i % tags, [&](uint32_t u) { return u == EntryIndex::kMaxUnit - i; }),
                EntryIndex::kMaxUnit - i);
    }
    other.Free();
    EXPECT_EQ(other.Find(0, [](uint32_t) { return true; }), EntryIndex::kNone);
  }
}

}  // namespace
}  // namespace uritally
