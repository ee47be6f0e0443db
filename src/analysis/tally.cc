#include "analysis/tally.h"

#include <sys/random.h>

#include <chrono>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace uritally {
namespace {

uint64_t DrawSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  // Without the kernel's randomness, mix what differs between runs.
  auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return now ^ reinterpret_cast<uintptr_t>(&seed);
}

}  // namespace

uint64_t HashSeed() {
  static const uint64_t seed = DrawSeed();
  return seed;
}

size_t SeededHash::operator()(std::string_view key) const {
  static const uint64_t seed = HashSeed();
  return static_cast<size_t>(XXH3_64bits_withSeed(key.data(), key.size(), seed));
}

void MergeCounts(Counts& into, const Counts& from) {
  into.reserve(into.size() + from.size() / 2);
  for (const auto& [uri, count] : from) {
    into.lazy_emplace(uri, [&uri](const Counts::constructor& ctor) { ctor(uri, 0); })->second +=
        count;
  }
}

}  // namespace uritally
