// SPDX-License-Identifier: Apache-2.0
// LookupsAhead: holds the lookups of a large table back while the memory
// that they read is fetched.
//
// A tally larger than the processor's caches costs a wait for memory on
// every lookup made at once. Asked for some lookups ahead, the memory of
// many is fetched at the same time: each lookup's index slots are asked for
// as it comes in, the entries that those slots point to halfway along the
// ring, and the lookup itself is made kAhead lookups later, when its memory
// has arrived. The scan's additions, the merge of the threads' tallies and
// the sums of uritally-merge all go through one.
#ifndef URITALLY_ANALYSIS_LOOKUPS_AHEAD_H_
#define URITALLY_ANALYSIS_LOOKUPS_AHEAD_H_

#include <cstddef>

namespace uritally {

template <typename Item, size_t kAhead = 16>
class LookupsAhead {
 public:
  /// Takes the next lookup in. When kAhead wait already, the oldest is
  /// first handed to `settle`, which makes it; its slot then goes to
  /// `fill`, which stores the new lookup there and asks for the memory that
  /// it reads first. `warm` then gets the lookup that came kAhead / 2
  /// before, if any, to ask for the memory that its first memory points to.
  template <typename Settle, typename Fill, typename Warm>
  void Push(Settle&& settle, Fill&& fill, Warm&& warm) {
    // Read into locals, which `fill` cannot change as far as the compiler
    // can tell, rather than read again after it.
    const size_t next = next_;
    Item& slot = ring_[next];
    const bool full = waiting_ == kAhead;
    if (full) {
      settle(slot);
    } else {
      ++waiting_;
    }
    const bool halfway = full || waiting_ > kAhead / 2;
    next_ = (next + 1) % kAhead;
    fill(slot);
    if (halfway) warm(ring_[(next + kAhead / 2) % kAhead]);
  }

  /// Hands every waiting lookup to `settle`, the oldest first, and empties
  /// the ring.
  template <typename Settle>
  void Drain(Settle&& settle) {
    for (size_t i = 0; i < waiting_; ++i) settle(ring_[(next_ + kAhead - waiting_ + i) % kAhead]);
    waiting_ = 0;
    next_ = 0;
  }

 private:
  Item ring_[kAhead];
  size_t next_ = 0;     // the slot of the next lookup, and of the oldest waiting one
  size_t waiting_ = 0;  // lookups waiting
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_LOOKUPS_AHEAD_H_
