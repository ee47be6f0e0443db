// SPDX-License-Identifier: Apache-2.0
#include "common/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/large_alloc.h"

namespace uritally {
namespace {

TEST(OutOfMemory, TextNamesTheSizeWhenKnown) {
  // The text lies inside the exception itself; the temporary lives until the statement ends, so
  // the comparison can still read it.
  EXPECT_STREQ(OutOfMemoryText(OutOfMemory(62914584)), "内存不足：无法分配 62914584 字节");
  // The largest 64-bit size has 20 digits, exactly the room the constructor gives to_chars.
  EXPECT_STREQ(OutOfMemoryText(OutOfMemory(SIZE_MAX)),
               "内存不足：无法分配 18446744073709551615 字节");
  EXPECT_STREQ(OutOfMemoryText(std::bad_alloc()), "内存不足");
  const Status s = OutOfMemoryStatus(OutOfMemory(4096));
  EXPECT_EQ(s.code(), Status::kOutOfMemory);
  EXPECT_EQ(s.message(), "内存不足：无法分配 4096 字节");
}

TEST(OutOfMemory, LargeAllocatorThrowsTheSizeItAskedFor) {
  // More than any address space holds: 2^59 elements of 8 bytes.
  try {
    (void)LargeAllocator<int64_t>().allocate(size_t{1} << 59);
    ADD_FAILURE() << "2^62 bytes were had";
  } catch (const OutOfMemory& e) {
    // 2^59 * 8 does not wrap in size_t, so AllocateLarge gets the full size and its null becomes
    // this exception.
    EXPECT_EQ(e.bytes(), size_t{1} << 62);
  }
}

}  // namespace
}  // namespace uritally
