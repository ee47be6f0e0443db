// SPDX-License-Identifier: Apache-2.0
#include "common/out_of_memory.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace uritally {
namespace {

constexpr std::string_view kOutOfMemory = "内存不足";

}  // namespace

OutOfMemory::OutOfMemory(size_t bytes) : bytes_(bytes) {
  // "内存不足：无法分配 N 字节": out of memory: N bytes could not be had.
  constexpr std::string_view kBefore = "：无法分配 ", kAfter = " 字节";
  char* p = text_;
  std::memcpy(p, kOutOfMemory.data(), kOutOfMemory.size());
  p += kOutOfMemory.size();
  std::memcpy(p, kBefore.data(), kBefore.size());
  p += kBefore.size();
  p = std::to_chars(p, p + 20, bytes).ptr;
  std::memcpy(p, kAfter.data(), kAfter.size());
  p[kAfter.size()] = '\0';
}

const char* OutOfMemoryText(const std::bad_alloc& e) {
  if (const auto* sized = dynamic_cast<const OutOfMemory*>(&e)) return sized->what();
  return kOutOfMemory.data();  // a literal: ends with its NUL
}

Status OutOfMemoryStatus(const std::bad_alloc& e) {
  return Status::OutOfMemory(OutOfMemoryText(e));
}

}  // namespace uritally
