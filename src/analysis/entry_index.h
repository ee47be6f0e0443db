// SPDX-License-Identifier: Apache-2.0
// EntryIndex: finds the entries of a tally's part by the hash of their URI.
//
// An open-addressing table of 8-byte slots, probed one slot after the next.
// A slot holds the top half of a URI's hash (its tag) and where its entry
// stands (in units, plus one, so that an empty slot is zero). Eight slots
// share a cache line and the table is never more than three quarters full,
// so a lookup mostly reads one line of the index before the entry it
// compares with; a table with control bytes apart from its slots reads two.
// The tag decides almost every mismatch without a visit to the entry, and
// the table grows without one: a slot's place follows from its tag.
//
// What a slot's entry holds is the caller's business: Find and FindOrInsert
// take a test that tells whether the entry at a unit is the one looked for.
#ifndef URITALLY_ANALYSIS_ENTRY_INDEX_H_
#define URITALLY_ANALYSIS_ENTRY_INDEX_H_

#include <cstddef>
#include <cstdint>

#include "common/prefetch.h"

namespace uritally {

class EntryIndex {
 public:
  /// What Find returns when no entry matches.
  static constexpr uint32_t kNone = UINT32_MAX;
  /// The largest unit that a slot can name.
  static constexpr uint32_t kMaxUnit = UINT32_MAX - 1;

  EntryIndex() = default;
  ~EntryIndex() { Free(); }
  EntryIndex(EntryIndex&& other) noexcept { *this = static_cast<EntryIndex&&>(other); }
  EntryIndex& operator=(EntryIndex&& other) noexcept;
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  size_t size() const { return size_; }

  /// Makes room for `n` entries without growing on the way.
  void Reserve(size_t n);
  /// Frees the table; the index is then empty.
  void Free();

  /// Starts fetching the slots that a lookup of `tag` reads first.
  void Prefetch(uint32_t tag) const {
    if (slots_ != nullptr) PrefetchLine(&slots_[Home(tag)]);
  }

  /// The unit of the first slot of `tag` that a lookup would pass, if one
  /// stands among the first few slots; kNone otherwise. A hint for
  /// fetching an entry ahead: it has the tag, not yet the URI.
  uint32_t FirstWithTag(uint32_t tag) const {
    if (slots_ == nullptr) return kNone;
    size_t i = Home(tag);
    for (int n = 0; n < 4; ++n, i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) break;
      if (TagOf(s) == tag) return UnitOf(s);
    }
    return kNone;
  }

  /// The unit of the entry of `tag` for which `matches(unit)` holds, or
  /// kNone.
  template <typename Match>
  uint32_t Find(uint32_t tag, Match&& matches) const {
    if (slots_ == nullptr) return kNone;
    for (size_t i = Home(tag);; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) return kNone;
      if (TagOf(s) == tag && matches(UnitOf(s))) return UnitOf(s);
    }
  }

  /// The same, but when no entry matches, `make()` makes one and returns
  /// its unit, which the index then holds under `tag`.
  template <typename Match, typename Make>
  uint32_t FindOrInsert(uint32_t tag, Match&& matches, Make&& make) {
    if (size_ >= limit_) Grow();
    for (size_t i = Home(tag);; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) {
        const uint32_t unit = make();
        slots_[i] = SlotOf(tag, unit);
        ++size_;
        return unit;
      }
      if (TagOf(s) == tag && matches(UnitOf(s))) return UnitOf(s);
    }
  }

  /// Adds an entry that the index does not hold yet.
  void Insert(uint32_t tag, uint32_t unit) {
    if (size_ >= limit_) Grow();
    Place(SlotOf(tag, unit));
    ++size_;
  }

 private:
  static uint64_t SlotOf(uint32_t tag, uint32_t unit) {
    return uint64_t{tag} << 32 | (uint64_t{unit} + 1);
  }
  static uint32_t TagOf(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static uint32_t UnitOf(uint64_t slot) { return static_cast<uint32_t>(slot) - 1; }

  // Where the probe for `tag` starts: the top bits of the tag times an odd
  // constant, which depend on every bit of the tag.
  size_t Home(uint32_t tag) const {
    return static_cast<size_t>((tag * uint64_t{0x9e3779b97f4a7c15}) >> shift_);
  }
  // Puts a slot into the first empty place from its home on.
  void Place(uint64_t slot) {
    size_t i = Home(TagOf(slot));
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  // Doubles the table (or makes the first one) and places every slot anew.
  void Grow() { Resize(capacity_ == 0 ? kFirstCapacity : 2 * capacity_); }
  void Resize(size_t capacity);

  static constexpr size_t kFirstCapacity = 64;

  uint64_t* slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two, or 0 before the first entry
  size_t mask_ = 0;
  size_t limit_ = 0;  // the size at which the table grows: 3/4 of capacity
  int shift_ = 64;
  size_t size_ = 0;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_ENTRY_INDEX_H_
