#include "analysis/tally.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>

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

const uint64_t kSeed = DrawSeed();

// Entries are carved from blocks that double in size from the first to the
// largest, so that a small log takes little memory and a large one few
// blocks; a longer URI gets a block of its own.
constexpr size_t kFirstBlock = 64 << 10;
constexpr size_t kLargestBlock = 2 << 20;

}  // namespace

uint64_t HashUri(std::string_view uri) {
  return XXH3_64bits_withSeed(uri.data(), uri.size(), kSeed);
}

bool Counts::Eq::operator()(const Slot& s, const WarmKey& k) const {
  // The entry's header and the start of its URI, which a lookup compares.
  if (s.hash == k.hash) {
    __builtin_prefetch(s.entry);
    __builtin_prefetch(reinterpret_cast<const char*>(s.entry) + 64);
  }
  return false;
}

Counts::Entry* Counts::NewEntry(const Key& key) {
  const size_t need = EntrySize(key.uri.size());
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
    size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
    size = std::max(need, size);
    char* bytes = LargeAllocator<char>().allocate(size);
    blocks_.push_back({std::unique_ptr<char, Block::Free>(bytes, Block::Free{size}), size, 0});
  }
  Block& block = blocks_.back();
  Entry* e = reinterpret_cast<Entry*>(block.bytes.get() + block.used);
  block.used += need;
  e->count = 0;
  e->size = key.uri.size();
  if (!key.uri.empty()) std::memcpy(e->bytes(), key.uri.data(), key.uri.size());
  return e;
}

void Counts::Add(const Key& key, int64_t count) {
  auto it = set_.lazy_emplace(key, [&](const auto& ctor) { ctor(Slot{key.hash, NewEntry(key)}); });
  it->entry->count += count;
}

void Counts::Merge(const Counts& other) {
  // As in the scan, each entry is added some steps after the memory that
  // its lookup reads has been asked for: both entries and this table's slots.
  constexpr size_t kAhead = 16;
  const Slot* ring[kAhead];
  size_t n = 0;
  for (const Slot& s : other.set_) {
    if (n >= kAhead) {
      const Slot* old = ring[n % kAhead];
      Add(Key{old->entry->uri(), old->hash}, old->entry->count);
    }
    if (n >= kAhead / 2) Warm(Key{{}, ring[(n - kAhead / 2) % kAhead]->hash});
    __builtin_prefetch(s.entry);
    set_.prefetch(WarmKey{s.hash});
    ring[n % kAhead] = &s;
    ++n;
  }
  for (size_t i = n > kAhead ? n - kAhead : 0; i < n; ++i) {
    const Slot* old = ring[i % kAhead];
    Add(Key{old->entry->uri(), old->hash}, old->entry->count);
  }
}

}  // namespace uritally
