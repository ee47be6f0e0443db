// SPDX-License-Identifier: Apache-2.0
#include "common/large_array.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace uritally {
namespace {

// Whether the page at `p` is mapped in the process.
bool Mapped(const void* p) {
  return msync(const_cast<void*>(p), 1, MS_ASYNC) == 0 || errno != ENOMEM;
}

struct Pair {
  int64_t a;
  int64_t b;
};

// Arrays of the heap's (a few entries) and of their own mapping (over
// kLargeBlock), moved about: the objects go with the memory, the array
// moved from is left empty and frees nothing, and the memory that an
// assignment replaces is freed. ASan reports the heap's memory freed twice
// or never; a large block freed twice or never shows in the mappings.
TEST(LargeArray, MovesItsObjectsAndFreesItsMemoryOnce) {
  for (size_t n : {size_t{3}, kLargeBlock / sizeof(Pair) + 5}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    LargeArray<Pair> first(n);
    ASSERT_EQ(first.size(), n);
    EXPECT_EQ(first[0].a, 0);  // value-initialized
    EXPECT_EQ(first[n - 1].b, 0);
    for (size_t i = 0; i < n; ++i) first[i] = Pair{static_cast<int64_t>(i), -1};
    const Pair* const memory = first.data();

    LargeArray<Pair> second(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.begin(), first.end());
    EXPECT_EQ(second.data(), memory);
    {
      LargeArray<Pair> gone = std::move(first);  // empty: frees nothing
    }
    LargeArray<Pair> third(1);  // of the heap, freed when replaced
    third = std::move(second);
    EXPECT_TRUE(second.empty());
    ASSERT_EQ(third.size(), n);
    EXPECT_EQ(third.data(), memory);
    const bool mapped_alone = n * sizeof(Pair) >= kLargeBlock;
    if (mapped_alone) {
      EXPECT_TRUE(Mapped(memory));
    }
    int64_t sum = 0;
    for (const Pair& p : third) sum += p.a + p.b;
    EXPECT_EQ(sum, static_cast<int64_t>(n * (n - 1) / 2) - static_cast<int64_t>(n));

    third = LargeArray<Pair>();
    if (mapped_alone) {
      EXPECT_FALSE(Mapped(memory));
    }
  }
}

// Objects of one type end and objects of another are created in their
// place; the array of the new ones takes the block over.
TEST(LargeArray, TakesOverObjectsCreatedInABlock) {
  struct Wide {
    uint64_t x;
    uint64_t y;
  };
  static_assert(sizeof(Wide) == sizeof(Pair));
  constexpr size_t kN = 4;
  LargeBlock block(kN * sizeof(Wide));
  auto* const wide = static_cast<Wide*>(block.data());
  for (size_t i = 0; i < kN; ++i) ::new (static_cast<void*>(wide + i)) Wide{i, i * i};
  for (size_t i = 0; i < kN; ++i) {
    const Wide w = wide[i];
    ::new (static_cast<void*>(wide + i))
        Pair{static_cast<int64_t>(w.y), -static_cast<int64_t>(w.x)};
  }
  const LargeArray<Pair> pairs(std::move(block), kN);
  EXPECT_EQ(block.data(), nullptr);
  ASSERT_EQ(pairs.size(), kN);
  EXPECT_EQ(pairs[3].a, 9);
  EXPECT_EQ(pairs[3].b, -3);
}

TEST(LargeArray, MoreThanMemoryHoldsThrowsItsSize) {
  // 2^58 objects of 16 bytes: more than any address space holds.
  try {
    LargeArray<Pair> too_many(size_t{1} << 58);
    ADD_FAILURE() << "2^62 bytes were had";
  } catch (const OutOfMemory& e) {
    EXPECT_EQ(e.bytes(), size_t{1} << 62);
  }
  EXPECT_TRUE(LargeArray<Pair>(0).empty());
}

}  // namespace
}  // namespace uritally
