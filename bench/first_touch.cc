// SPDX-License-Identifier: Apache-2.0
// first_touch: what the first write to fresh memory costs on this machine.
//
// A tally of millions of new URIs writes hundreds of MiB that the process
// has never touched, and every fresh page is zeroed (and, on a virtual
// machine, perhaps backed by the host) at that first write. This maps a
// block on huge pages as the tally does, times the first write of every
// page, then the rewrite of the whole block, and gives the block back; three
// rounds, since the later rounds mostly get pages that the first one freed.
//
//   first_touch [MiB]     (default 256)

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHuge = 2 << 20;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: first_touch [MiB]\n");
    return 2;
  }
  const size_t bytes = static_cast<size_t>(mib) << 20;
  for (int round = 1; round <= 3; ++round) {
    void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
      std::perror("mmap");
      return 1;
    }
    auto* block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHuge - 1) &
                                          ~uintptr_t{kHuge - 1});
    (void)madvise(block, bytes, MADV_HUGEPAGE);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes; at += 4096) block[at] = 1;
    const double first = MillisecondsSince(start);
    start = std::chrono::steady_clock::now();
    std::memset(block, 2, bytes);
    const double again = MillisecondsSince(start);
    std::printf("round %d: %ld MiB, first write %.1f ms (%.3f ms/MiB), rewrite %.1f ms\n", round,
                mib, first, first / static_cast<double>(mib), again);
    munmap(raw, bytes + kHuge);
  }
  return 0;
}
