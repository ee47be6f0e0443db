// Counts: the tally of how many in-window requests each URI received.
//
// The tally is a hash set of pointers to entries that hold the URI, its hash
// and its count side by side in an arena. A slot of the table is one
// pointer, so the table stays small, and an entry is found with one visit to
// the memory that holds it. Lookups are made in three steps that a caller
// can spread over several requests (Prefetch, Warm, Add), so that the
// memory of many lookups is fetched at once rather than one after another:
// a large tally does not fit in the processor's caches.
//
// URIs are hashed with XXH3 under a seed drawn at random once per process,
// so that a log crafted with colliding URIs cannot slow the tally down: the
// attacker cannot know which keys will collide in this run.
#ifndef URITALLY_ANALYSIS_TALLY_H_
#define URITALLY_ANALYSIS_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "common/bytes.h"
#include "common/large_alloc.h"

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
  Counts(Counts&&) = default;
  Counts& operator=(Counts&&) = default;

  /// Starts fetching the table slots that a lookup of `key` reads.
  void Prefetch(const Key& key) const { set_.prefetch(key); }
  /// Starts fetching the entries that a lookup of `key` compares with; best
  /// called some time after Prefetch for the same key.
  void Warm(const Key& key) const { set_.find(WarmKey{key.hash}); }
  /// Adds `count` requests for the URI of `key`, creating its entry when it
  /// is new. The URI is copied only when it is new.
  void Add(const Key& key, int64_t count = 1);
  void Add(std::string_view uri) { Add(MakeKey(uri)); }

  /// Adds every count of `other` to this tally.
  void Merge(const Counts& other);

  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }

  /// Visits every URI and its count, in the order they were first added.
  /// It walks the arena from start to end, which the processor's caches
  /// follow far better than the table's order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Block& block : blocks_) {
      for (size_t at = 0; at < block.used;) {
        const Entry* e = reinterpret_cast<const Entry*>(block.bytes.get() + at);
        f(e->uri(), e->count);
        at += EntrySize(e->size);
      }
    }
  }

  /// Iteration yields (URI, count) pairs, in no particular order.
  class const_iterator;
  const_iterator begin() const;
  const_iterator end() const;

 private:
  struct Entry {
    int64_t count;
    size_t size;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    std::string_view uri() const { return {reinterpret_cast<const char*>(this + 1), size}; }
  };
  // A slot of the table: the entry and its hash, which the table reads
  // without visiting the entry when it grows or when hashes differ.
  struct Slot {
    uint64_t hash;
    Entry* entry;
  };
  // A lookup that matches nothing, but touches the entries it passes.
  struct WarmKey {
    uint64_t hash;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const Slot& s) const { return s.hash; }
    size_t operator()(const Key& k) const { return k.hash; }
    size_t operator()(const WarmKey& k) const { return k.hash; }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(const Slot& a, const Slot& b) const { return a.entry == b.entry; }
    bool operator()(const Slot& s, const Key& k) const {
      return s.hash == k.hash && s.entry->size == k.uri.size() &&
             BytesEqual(reinterpret_cast<const char*>(s.entry + 1), k.uri.data(), k.uri.size());
    }
    bool operator()(const Key& k, const Slot& s) const { return (*this)(s, k); }
    bool operator()(const Slot& s, const WarmKey& k) const;
    bool operator()(const WarmKey& k, const Slot& s) const { return (*this)(s, k); }
  };
  using Set = absl::flat_hash_set<Slot, Hash, Eq, LargeAllocator<Slot>>;

  Entry* NewEntry(const Key& key);
  static size_t EntrySize(size_t uri_size) {
    return (sizeof(Entry) + uri_size + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
  }

  Set set_;
  // The entries, one after another in blocks that are never moved.
  struct Block {
    struct Free {
      size_t size;
      void operator()(char* p) const { LargeAllocator<char>().deallocate(p, size); }
    };
    std::unique_ptr<char, Free> bytes;
    size_t size;
    size_t used;
  };
  std::vector<Block> blocks_;

 public:
  class const_iterator {
   public:
    using Inner = Set::const_iterator;
    using value_type = std::pair<std::string_view, int64_t>;
    explicit const_iterator(Inner it) : it_(it) {}
    value_type operator*() const { return {it_->entry->uri(), it_->entry->count}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }

   private:
    Inner it_;
  };
};

inline Counts::const_iterator Counts::begin() const { return const_iterator(set_.begin()); }
inline Counts::const_iterator Counts::end() const { return const_iterator(set_.end()); }

}  // namespace uritally

#endif  // URITALLY_ANALYSIS_TALLY_H_
