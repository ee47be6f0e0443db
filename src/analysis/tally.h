// SPDX-License-Identifier: Apache-2.0
// Counts: the tally of how many in-window requests each URI received.
//
// A tally holds one or more parts. A part keeps its entries (a URI and its
// count side by side) one after another in one large mapping, and an index
// over them (EntryIndex): 8-byte slots, each the top half of the URI's hash
// and where its entry stands. So a distinct URI costs its bytes, a 16-byte
// header and one to three slots, and an entry is found with one visit to
// the index and one to the memory that holds it. Lookups are made in three
// steps that a caller can spread over several requests (Prefetch, Warm,
// Add), so that the memory of many lookups is fetched at once rather than
// one after another: a large tally does not fit in the processor's caches.
//
// Each scanning thread fills a tally of its own; Merge then joins them
// without copying a URI or growing an index: an entry of the other tally
// whose URI this one already holds hands its count over and is marked as
// merged away, and the other tally's parts join this one's. The lookups of
// a large merge come in two halves that run at the same time when the
// executor the merge is given has two threads. ForEach visits only the live entries, so every URI
// is listed once.
//
// URIs are hashed with XXH3 under a seed drawn at random once per process,
// so that a log crafted with colliding URIs cannot slow the tally down: the
// attacker cannot know which keys will collide in this run.
#ifndef URITALLY_ANALYSIS_TALLY_H_
#define URITALLY_ANALYSIS_TALLY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/entry_index.h"
#include "common/bytes.h"
#include "common/executor.h"
#include "common/prefetch.h"

namespace uritally {

/// The hash of a URI under the process's seed.
uint64_t HashUri(std::string_view uri);

class Counts {
 public:
  /// A URI together with its hash, as the lookups take it.
  struct Key {
    std::string_view uri;
    uint64_t hash;
  };
  static Key MakeKey(std::string_view uri) { return {uri, HashUri(uri)}; }

  Counts() = default;
  /// A tally whose parts hold at most `part_bytes` of entries each (at
  /// least one entry), rather than as much as the system lets it reserve.
  explicit Counts(size_t part_bytes) : part_bytes_(std::min(part_bytes, kMaxArena)) {}
  Counts(Counts&&) = default;
  Counts& operator=(Counts&&) = default;

  /// Starts fetching the index slots that a lookup of `key` reads.
  void Prefetch(const Key& key) const {
    if (!parts_.empty()) parts_[0]->index.Prefetch(Tag(key.hash));
  }
  /// Starts fetching the entries that a lookup of `key` compares with; best
  /// called some time after Prefetch for the same key.
  void Warm(const Key& key) const {
    if (!parts_.empty()) parts_[0]->Warm(key);
  }
  /// Adds `count` requests for the URI of `key`, creating its entry when it
  /// is new. The URI is copied only when it is new.
  /// REQUIRES: DropIndex() has not been called.
  void Add(const Key& key, int64_t count = 1);
  void Add(std::string_view uri) { Add(MakeKey(uri)); }

  /// Adds every count of `other` to this tally and leaves `other` empty.
  /// The entries of `other` move over as they are; its URIs that this tally
  /// holds already only hand their counts over. This makes every step on
  /// the calling thread; with an executor, a large tally's lookups run in
  /// two halves at the same time when it has a second thread.
  void Merge(Counts&& other);
  void Merge(Counts&& other, const Executor& executor);

  /// Frees the index; what remains can only be visited (ForEach, size).
  /// Ranking needs no index, and a large one is worth freeing before it.
  void DropIndex();

  /// The number of distinct URIs.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// Visits every URI and its count, part by part, in the order they were
  /// first added to the part. It walks the entries from start to end,
  /// which the processor's caches follow far better than the index's order.
  template <typename F>
  void ForEach(F&& f) const {
    for (size_t i = 0; i < parts_.size(); ++i) ForEachIn(i, f);
  }

  /// The tally's parts, which can be visited apart, on several threads at
  /// once: the number of parts, the URIs of part `i` and the bytes of
  /// memory that its entries take (what visiting it costs).
  size_t parts() const { return parts_.size(); }
  size_t PartSize(size_t i) const { return parts_[i]->live; }
  size_t PartBytes(size_t i) const { return parts_[i]->used; }
  /// Visits the URIs of part `i` and their counts, as ForEach does.
  template <typename F>
  void ForEachIn(size_t i, F&& f) const {
    const Part& part = *parts_[i];
    for (size_t at = 0; at < part.used;) {
      const Entry* e = part.EntryAt(at);
      if (!e->merged()) f(e->uri(), e->count);
      at += EntrySize(e->length());
    }
  }

  /// The URI whose bytes begin at `bytes`, as ForEach gave it; the tally
  /// must be alive. A ranking keeps one pointer per URI this way.
  static std::string_view UriAt(const char* bytes) {
    return (reinterpret_cast<const Entry*>(bytes) - 1)->uri();
  }

 private:
  struct Entry {
    static constexpr uint64_t kMerged = uint64_t{1} << 63;
    int64_t count;
    uint64_t size;  // the URI's length, with kMerged once its count moved to another entry
    size_t length() const { return static_cast<size_t>(size & ~kMerged); }
    bool merged() const { return (size & kMerged) != 0; }
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view uri() const { return {reinterpret_cast<const char*>(this + 1), length()}; }
  };
  // Entries are aligned to 8 bytes, and the index names one by its offset
  // in those units: 32 bits reach 32 GiB of entries per part. A part that
  // is full (or got less room from the system) is followed by a new one.
  static constexpr size_t kUnit = alignof(Entry);
  static constexpr size_t kMaxArena = (size_t{EntryIndex::kMaxUnit} + 1) * kUnit;

  // The index's tag for a URI: the top half of its hash, which decides
  // almost every mismatch without a visit to the entry.
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  // Entries in one mapping that is reserved whole and never moves (pages
  // are only backed once touched), and the index over them.
  struct Part {
    /// Reserves room for at least `least` bytes of entries, and as much
    /// more as the system allows, up to `most`; or, when `small`, takes
    /// `least` bytes from the heap, which a small tally reuses at no cost
    /// where a fresh mapping costs a page fault.
    Part(size_t least, size_t most, bool small);
    ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    Entry* EntryAt(size_t at) const { return reinterpret_cast<Entry*>(base + at); }
    Entry* EntryOfUnit(uint32_t unit) const { return EntryAt(size_t{unit} * kUnit); }
    // Whether the entry at `unit` holds the URI of `key`.
    bool Holds(uint32_t unit, const Key& key) const {
      const Entry* e = EntryOfUnit(unit);
      return e->length() == key.uri.size() &&
             BytesEqual(e->bytes(), key.uri.data(), key.uri.size());
    }
    // Starts fetching the entry that a lookup of `key` most likely compares
    // with: the line of its header and the line of the URI's last byte.
    void Warm(const Key& key) const {
      const uint32_t unit = index.FirstWithTag(Tag(key.hash));
      if (unit == EntryIndex::kNone) return;
      const char* e = reinterpret_cast<const char*>(EntryOfUnit(unit));
      PrefetchLine(e);
      PrefetchLine(e + sizeof(Entry) + key.uri.size() - 1);
    }
    Entry* Find(const Key& key) const;
    Entry* NewEntry(const Key& key);
    // Whether an entry of `need` bytes fits, where a slot can name it.
    bool Fits(size_t need) const { return used < kMaxArena && reserved - used >= need; }

    char* base = nullptr;
    bool small;
    size_t reserved = 0;
    size_t used = 0;
    size_t live = 0;  // entries not merged away
    EntryIndex index;
  };

  static size_t EntrySize(size_t uri_size) {
    return (sizeof(Entry) + uri_size + kUnit - 1) & ~(kUnit - 1);
  }
  Part& First(size_t least);
  // The entry of `key`'s URI in `part`, made when it is new.
  // REQUIRES: `part` has room for the entry.
  Entry* Emplace(Part& part, const Key& key);
  class Merging;
  // A stretch of a part's entries, from offset `begin` to `end`.
  struct Span {
    Part* part;
    size_t begin;
    size_t end;
    size_t merged = 0;  // how many of its entries Settle merged away
  };
  // Hands the counts of the span's URIs that this tally holds over to it.
  size_t Settle(const Span& span);
  // Moves the entries of a small only part into a large one.
  void Grow(size_t need);

  std::vector<std::unique_ptr<Part>> parts_;
  size_t size_ = 0;
  size_t part_bytes_ = kMaxArena;
};

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_TALLY_H_
