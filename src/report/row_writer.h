// SPDX-License-Identifier: Apache-2.0
//
// WriteRows: a ranking written out as a head, one row per ranked entry and
// a tail, in large blocks: the report itself, and every form of the merged
// report. A long list has the rows of its second half made ahead on another
// thread, and a file is cut back when the rows cannot be written whole.
//
// A row maker is a copyable object with
//   size_t Bound(const kv& entry) const;   the most bytes its row takes
//   char* Make(char* p, const kv& entry, size_t index);   makes the row of
//                                          entry `index` at p, returns its end
// and, optionally,
//   Status WriteLong(int fd, const kv& entry) const;   writes a row longer
//                                          than a block straight to fd
// Without WriteLong, room for the longest row is had before writing begins.
// Each thread makes rows with its own copy.
#ifndef URITALLY_REPORT_ROW_WRITER_H_
#define URITALLY_REPORT_ROW_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "analysis/ranking.h"
#include "common/check.h"
#include "common/large_alloc.h"
#include "common/out_of_memory.h"
#include "common/output.h"
#include "common/status.h"
#include "common/thread_start.h"

namespace uritally {
namespace row_writer_internal {

struct FreeLargeBlock {
  size_t bytes;
  void operator()(char* p) const { FreeLarge(p, bytes); }
};
using Block = std::unique_ptr<char[], FreeLargeBlock>;

// Rows made ahead from entry `first` on, as many as fit in `room` bytes.
struct MadeAhead {
  Block text{nullptr, FreeLargeBlock{0}};
  size_t bytes = 0;
  size_t first = 0;
  size_t end = 0;  // the entry after the last one made
};

template <typename Maker>
void MakeAhead(const Ranking& ss, size_t rows, Maker maker, size_t room, MadeAhead* ahead) {
  ahead->end = ahead->first;
  ahead->text = {static_cast<char*>(AllocateLarge(room)), FreeLargeBlock{room}};
  if (ahead->text == nullptr) return;  // the writing thread makes them all
  char* const begin = ahead->text.get();
  char* p = begin;
  size_t i = ahead->first;
  constexpr size_t kAhead = 8;
  for (; i < rows; ++i) {
    if (i + kAhead < rows) __builtin_prefetch(ss[i + kAhead].Key.data());
    const size_t bound = maker.Bound(ss[i]);
    if (static_cast<size_t>(p - begin) + bound > room) break;
    char* const row = p;
    p = maker.Make(p, ss[i], i);
    URITALLY_DCHECK(static_cast<size_t>(p - row) <= bound);
    (void)row;
  }
  ahead->bytes = static_cast<size_t>(p - begin);
  ahead->end = i;
}

template <typename Maker>
Status WriteAllRows(int fd, std::string_view head, const Ranking& ss, size_t rows, Maker maker,
                    std::string_view tail, unsigned threads) {
  // One huge page, had first, so that a form is never cut short for want
  // of it.
  constexpr size_t kBlock = 2 << 20;
  Block block(static_cast<char*>(AllocateLarge(kBlock)), FreeLargeBlock{kBlock});
  if (block == nullptr) throw OutOfMemory(kBlock);
  // A row longer than a block goes out on its own: written by the maker
  // straight from the entry, or made in room had here too.
  constexpr bool kWritesLong = requires(const Maker& m, int f, const kv& e) { m.WriteLong(f, e); };
  size_t longest = 0;
  if constexpr (!kWritesLong) {
    for (size_t i = 0; i < rows; ++i) longest = std::max(longest, maker.Bound(ss[i]));
  }
  std::unique_ptr<char[]> long_row(longest > kBlock ? new char[longest] : nullptr);
  constexpr size_t kParallelRows = 1 << 16;
  constexpr size_t kAheadRoom = 8 << 20;
  MadeAhead ahead;
  ahead.first = ahead.end = rows;
  std::thread other;
  if (rows >= kParallelRows && threads > 1) {
    ahead.first = rows / 2;
    if (!StartThread(&other, [&, copy = maker]() mutable {
          MakeAhead(ss, rows, std::move(copy), kAheadRoom, &ahead);
        })) {
      ahead.end = ahead.first;
    }
  }
  struct Joiner {
    std::thread* thread;
    ~Joiner() {
      if (thread->joinable()) thread->join();
    }
  } joiner{&other};

  Status s = WriteAll(fd, head);
  if (!s.ok()) return s;
  size_t used = 0;
  auto flush = [&] {
    Status st = WriteAll(fd, std::string_view(block.get(), used));
    used = 0;
    return st;
  };
  constexpr size_t kAhead = 8;
  auto write_rows = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < to) __builtin_prefetch(ss[i + kAhead].Key.data());
      const size_t bound = maker.Bound(ss[i]);
      if (used + bound > kBlock) {
        Status st = flush();
        if (!st.ok()) return st;
        if (bound > kBlock) {
          if constexpr (kWritesLong) {
            st = maker.WriteLong(fd, ss[i]);
          } else {
            const char* const end = maker.Make(long_row.get(), ss[i], i);
            st = WriteAll(
                fd, std::string_view(long_row.get(), static_cast<size_t>(end - long_row.get())));
          }
          if (!st.ok()) return st;
          continue;
        }
      }
      const size_t before = used;
      used = static_cast<size_t>(maker.Make(block.get() + used, ss[i], i) - block.get());
      URITALLY_DCHECK(used - before <= bound);
      (void)before;
    }
    return Status::Ok();
  };
  s = write_rows(0, ahead.first);
  if (!s.ok()) return s;
  if (other.joinable()) other.join();
  if (ahead.bytes > 0) {
    s = flush();
    if (!s.ok()) return s;
    s = WriteAll(fd, std::string_view(ahead.text.get(), ahead.bytes));
    if (!s.ok()) return s;
  }
  s = write_rows(ahead.end, rows);
  if (!s.ok()) return s;
  s = flush();
  if (!s.ok()) return s;
  return WriteAll(fd, tail);
}

}  // namespace row_writer_internal

/// Writes `head`, the rows of the first `rows` entries of `ss` as `maker`
/// makes them, and `tail` to `fd`; a long list is made on two threads when
/// `threads` allows more than one. When `fd` is a regular file and writing
/// fails, the file is cut back to the length it had before, so that no part
/// is left to be taken for a whole.
/// Throws std::bad_alloc, having written nothing, when memory runs out.
/// REQUIRES: rows <= ss.size().
template <typename Maker>
Status WriteRows(int fd, std::string_view head, const Ranking& ss, size_t rows, const Maker& maker,
                 std::string_view tail, unsigned threads) {
  const OutputMark mark(fd);
  Status s = row_writer_internal::WriteAllRows(fd, head, ss, rows, maker, tail, threads);
  if (s.ok() || s.code() != Status::kIoError) return s;
  return mark.Undo(std::move(s));
}

}  // namespace uritally

#endif  // URITALLY_REPORT_ROW_WRITER_H_
