// SPDX-License-Identifier: Apache-2.0
#include "report/report_writer.h"

#include <cstddef>
#include <memory>
#include <thread>

#include "common/large_alloc.h"
#include "common/output.h"
#include "common/thread_start.h"

namespace uritally {

namespace {

// Frees a block from AllocateLarge of `bytes` bytes.
struct FreeLargeBlock {
  size_t bytes;
  void operator()(char* p) const { FreeLarge(p, bytes); }
};

// Lines of the report made ahead, on another thread, from entry `first`
// on, for as long as they fit in `room` bytes.
struct MadeAhead {
  std::unique_ptr<char[], FreeLargeBlock> text{nullptr, FreeLargeBlock{0}};
  size_t bytes = 0;
  size_t first = 0;
  size_t end = 0;  // the entry after the last one made
};

void MakeAhead(const Ranking& ss, size_t room, MadeAhead* ahead) {
  ahead->end = ahead->first;
  // On huge pages: a fresh page costs a fault, dear on virtual machines.
  ahead->text = {static_cast<char*>(AllocateLarge(room)), FreeLargeBlock{room}};
  if (ahead->text == nullptr) return;  // the writing thread makes them all
  ahead->end = MakeLines(ss, ahead->first, ahead->text.get(), room, &ahead->bytes);
}

Status WriteBannerAndList(int fd, std::string_view banner, const Ranking& ss, unsigned threads) {
  // The banner goes out on its own, then the list in large blocks. The
  // block is had first, so that a report is never cut short for want of it.
  // One huge page, which costs one fault.
  constexpr size_t kBlock = 2 << 20;
  std::unique_ptr<char[], FreeLargeBlock> block(static_cast<char*>(AllocateLarge(kBlock)),
                                                FreeLargeBlock{kBlock});
  if (block == nullptr) throw OutOfMemory(kBlock);
  // A long list is made on two threads: another thread makes the lines of
  // its second half, as many as fit in kAheadRoom, while this one makes and
  // writes the first half. The lines still go out in order.
  constexpr size_t kParallelLines = 1 << 16;
  constexpr size_t kAheadRoom = 8 << 20;
  MadeAhead ahead;
  ahead.first = ahead.end = ss.size();
  std::thread other;
  if (ss.size() >= kParallelLines && threads > 1) {
    ahead.first = ss.size() / 2;
    if (!StartThread(&other, [&] { MakeAhead(ss, kAheadRoom, &ahead); })) ahead.end = ahead.first;
  }
  struct Joiner {
    std::thread* thread;
    ~Joiner() {
      if (thread->joinable()) thread->join();
    }
  } joiner{&other};

  Status s = WriteAll(fd, banner);
  if (!s.ok()) return s;
  size_t used = 0;
  auto flush = [&] {
    Status st = WriteAll(fd, std::string_view(block.get(), used));
    used = 0;
    return st;
  };
  // The URIs lie scattered over the tally's memory: each is asked for some
  // entries before its turn.
  constexpr size_t kAhead = 8;
  auto write_lines = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < to) __builtin_prefetch(ss[i + kAhead].Key.data());
      const kv& entry = ss[i];
      if (used + entry.Key.size() + kCountRoom > kBlock) {
        Status st = flush();
        if (!st.ok()) return st;
        if (entry.Key.size() + kCountRoom > kBlock) {
          // A URI longer than a block goes out as it is.
          st = WriteAll(fd, entry.Key);
          if (!st.ok()) return st;
        }
      }
      char* p = FormatLine(block.get() + used, entry, entry.Key.size() + kCountRoom <= kBlock);
      used = static_cast<size_t>(p - block.get());
    }
    return Status::Ok();
  };
  s = write_lines(0, ahead.first);
  if (!s.ok()) return s;
  if (other.joinable()) other.join();
  if (ahead.bytes > 0) {
    s = flush();
    if (!s.ok()) return s;
    s = WriteAll(fd, std::string_view(ahead.text.get(), ahead.bytes));
    if (!s.ok()) return s;
  }
  s = write_lines(ahead.end, ss.size());
  if (!s.ok()) return s;
  return flush();
}

}  // namespace

Status WriteReport(int fd, std::string_view banner, const Ranking& ss, unsigned threads) {
  const OutputMark mark(fd);
  Status s = WriteBannerAndList(fd, banner, ss, threads);
  if (s.ok() || s.code() != Status::kIoError) return s;
  return mark.Undo(std::move(s));
}

}  // namespace uritally
