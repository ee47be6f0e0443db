// SPDX-License-Identifier: Apache-2.0
#include "analysis/tally.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "analysis/lookups_ahead.h"
#include "common/large_alloc.h"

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

}  // namespace

uint64_t HashUri(std::string_view uri) {
  return XXH3_64bits_withSeed(uri.data(), uri.size(), kSeed);
}

Counts::Part::Part(size_t least, size_t most, bool small_part) : small(small_part) {
  if (small) {
    reserved = least;
    base = static_cast<char*>(::operator new (reserved, std::align_val_t{kUnit}));
  } else {
    reserved = most;
    base = static_cast<char*>(ReserveLarge(&reserved, least));
  }
}

Counts::Part::~Part() {
  if (small) {
    ::operator delete (base, std::align_val_t{kUnit});
  } else {
    FreeLarge(base, reserved);
  }
}

Counts::Entry* Counts::Part::Find(const Key& key) const {
  const uint32_t unit =
      index.Find(Tag(key.hash), [&](uint32_t candidate) { return Holds(candidate, key); });
  return unit == EntryIndex::kNone ? nullptr : EntryOfUnit(unit);
}

Counts::Entry* Counts::Part::NewEntry(const Key& key) {
  const size_t need = EntrySize(key.uri.size());
  if (!Fits(need)) throw std::bad_alloc();  // Counts::Add makes room first
  // The entry begins its life here, in memory that the part reserved.
  Entry* e = ::new (static_cast<void*>(base + used)) Entry{0, key.uri.size()};
  used += need;
  ++live;
  if (!key.uri.empty()) std::memcpy(e->bytes(), key.uri.data(), key.uri.size());
  return e;
}

// A tally starts with this much room on the heap.
constexpr size_t kSmallPart = 64 << 10;

Counts::Part& Counts::First(size_t least) {
  if (parts_.empty()) {
    const bool small = least <= kSmallPart && kSmallPart < part_bytes_;
    parts_.push_back(std::make_unique<Part>(small ? kSmallPart : least, part_bytes_, small));
  }
  return *parts_[0];
}

void Counts::Grow(size_t need) {
  std::unique_ptr<Part> small = std::move(parts_[0]);
  parts_[0] = std::make_unique<Part>(std::max(need, 2 * small->used), part_bytes_, false);
  Part& large = *parts_[0];
  large.index.Reserve(small->index.size());
  for (size_t at = 0; at < small->used;) {
    const Entry* e = small->EntryAt(at);
    at += EntrySize(e->length());
    if (e->merged()) continue;
    const Key key = MakeKey(e->uri());
    const size_t unit = large.used / kUnit;
    large.NewEntry(key)->count = e->count;
    large.index.Insert(Tag(key.hash), static_cast<uint32_t>(unit));
  }
}

inline Counts::Entry* Counts::Emplace(Part& part, const Key& key) {
  const uint32_t unit = part.index.FindOrInsert(
      Tag(key.hash), [&](uint32_t candidate) { return part.Holds(candidate, key); },
      [&] {
        const size_t at = part.used;
        part.NewEntry(key);
        ++size_;
        return static_cast<uint32_t>(at / kUnit);
      });
  return part.EntryOfUnit(unit);
}

void Counts::Add(const Key& key, int64_t count) {
  const size_t need = EntrySize(key.uri.size());
  // Most requests go to a tally of one part with room for one more entry:
  // one lookup finds the URI or makes its entry.
  if (parts_.size() == 1 && parts_[0]->Fits(need)) {
    Emplace(*parts_[0], key)->count += count;
    return;
  }
  // After a merge, a URI may stand in a later part; the first part that
  // holds it has its live entry.
  if (parts_.size() > 1) {
    for (const auto& part : parts_) {
      if (Entry* e = part->Find(key)) {
        e->count += count;
        return;
      }
    }
  }
  if (!First(need).Fits(need) && parts_.size() == 1 && parts_[0]->small) Grow(need);
  if (!parts_[0]->Fits(need)) {
    if (Entry* e = parts_[0]->Find(key)) {
      e->count += count;
      return;
    }
    // New URIs go to a new part from now on. It holds none that another
    // part holds, so it may come first, where the lookups ahead go.
    parts_.insert(parts_.begin(), std::make_unique<Part>(need, part_bytes_, false));
  }
  Emplace(*parts_[0], key)->count += count;
}

// Below this many entries of the other tally, a second half of the merge,
// for a second thread, costs more than it saves.
constexpr size_t kParallelMerge = 1 << 16;

// Looks up every live entry of the span in this tally, some steps after
// the memory that its lookup reads has been asked for, as in the scan; the
// entries themselves are read in order. Entries found here hand their count
// over and are marked as merged away. Returns how many were.
size_t Counts::Settle(const Span& span) {
  struct Pending {
    Entry* entry;
    Key key;
  };
  LookupsAhead<Pending> ahead;
  size_t merged = 0;
  auto settle = [&](const Pending& p) {
    for (const auto& part : parts_) {
      if (Entry* mine = part->Find(p.key)) {
        mine->count += p.entry->count;
        p.entry->size |= Entry::kMerged;
        ++merged;
        return;
      }
    }
  };
  for (size_t at = span.begin; at < span.end;) {
    Entry* e = span.part->EntryAt(at);
    at += EntrySize(e->length());
    if (e->merged()) continue;
    ahead.Push(
        settle,
        [&](Pending& p) {
          p = {e, MakeKey(e->uri())};
          for (const auto& mine : parts_) mine->index.Prefetch(Tag(p.key.hash));
        },
        [&](const Pending& half) {
          for (const auto& mine : parts_) mine->Warm(half.key);
        });
  }
  ahead.Drain(settle);
  return merged;
}

// The merge of one tally into another, in steps. The constructor shares
// the other tally's entries out in two halves of about the same number of
// bytes, the second one empty when there are too few to be worth sharing
// out. Settle(0) and Settle(1) look a half's entries up in the tally that
// they join, and may run at the same time, on two threads: the lookups
// only read that tally's index, and every URI of the other tally finds a
// different entry there, so no count is added to by both. Finish, once
// both halves are settled, adds the other tally to the first, as
// Counts::Merge does, and leaves it empty.
class Counts::Merging {
 public:
  Merging(Counts* into, Counts* other);
  Merging(const Merging&) = delete;
  Merging& operator=(const Merging&) = delete;

  // Whether the second half holds any entries.
  bool halves() const { return !spans_[1].empty(); }
  // Settles half 0 or 1.
  void Settle(int half);
  void Finish();

 private:
  Counts* into_;
  Counts* other_;
  std::vector<Span> spans_[2];
};

Counts::Merging::Merging(Counts* into, Counts* other) : into_(into), other_(other) {
  // Into an empty tally, the other one's parts only move over.
  if (into->parts_.empty()) return;
  // The entries of `other`, part by part, in two halves of about the same
  // number of bytes when there are enough of them to share out.
  size_t total = 0;
  for (const auto& part : other->parts_) total += part->used;
  const bool halves = other->size_ >= kParallelMerge;
  size_t before = 0;  // the bytes of the parts before this one
  for (const auto& part : other->parts_) {
    Part* p = part.get();
    const size_t middle = total / 2;
    if (!halves || before + p->used <= middle) {
      spans_[0].push_back({p, 0, p->used});
    } else if (before >= middle) {
      spans_[1].push_back({p, 0, p->used});
    } else {
      // The half ends at the first entry that starts at or after the middle.
      size_t at = 0;
      while (before + at < middle) at += EntrySize(p->EntryAt(at)->length());
      spans_[0].push_back({p, 0, at});
      spans_[1].push_back({p, at, p->used});
    }
    before += p->used;
  }
}

void Counts::Merging::Settle(int half) {
  for (Span& span : spans_[half]) span.merged = into_->Settle(span);
}

void Counts::Merging::Finish() {
  for (const auto& half : spans_) {
    for (const Span& span : half) {
      span.part->live -= span.merged;
      other_->size_ -= span.merged;
    }
  }
  into_->size_ += other_->size_;
  for (auto& part : other_->parts_) into_->parts_.push_back(std::move(part));
  other_->parts_.clear();
  other_->size_ = 0;
}

void Counts::Merge(Counts&& other) {
  Merging merging(this, &other);
  merging.Settle(0);
  merging.Settle(1);
  merging.Finish();
}

void Counts::Merge(Counts&& other, const Executor& executor) {
  Merging merging(this, &other);
  if (merging.halves()) {
    executor.RunAll({[&] { merging.Settle(0); }, [&] { merging.Settle(1); }});
  } else {
    merging.Settle(0);
  }
  merging.Finish();
}

void Counts::DropIndex() {
  for (const auto& part : parts_) part->index.Free();
}

}  // namespace uritally
