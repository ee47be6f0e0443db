// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of the built binary under faults and extremes: logs that
// grow or shrink while they are read, gigabytes of zero bytes, huge URIs and
// tallies, settings at the ends of the 64-bit range, named pipes, and closed
// standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compress.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// The memory bounds are those of the plain build: under AddressSanitizer
// freed memory waits in quarantine and every allocation has redzones, and
// ThreadSanitizer keeps shadow memory beside every byte the program touches.
constexpr bool kMemoryBoundsHold = !kSanitized;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

void WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write: " << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

using Entries = std::vector<std::pair<std::string, int64_t>>;

// The ranked entries of a report, in their order.
Entries ParseReport(const std::string& out) {
  Entries entries;
  const std::string banner = Report("");
  const std::string text = WithoutRunTime(out);
  if (text.compare(0, banner.size(), banner) != 0) {
    ADD_FAILURE() << "no banner at the start of: " << text.substr(0, 300);
    return entries;
  }
  for (size_t pos = banner.size(); pos < text.size();) {
    size_t end = text.find('\n', pos);
    size_t space = end == std::string::npos ? end : text.rfind(' ', end);
    if (end == std::string::npos || space == std::string::npos || space < pos) {
      ADD_FAILURE() << "malformed entry: " << text.substr(pos, 300);
      break;
    }
    entries.emplace_back(text.substr(pos, space - pos),
                         std::stoll(text.substr(space + 1, end - space - 1)));
    pos = end + 1;
  }
  return entries;
}

// Reads a note at err[*pos], "注意：N" + `kind` + "（首例：第 L 行）\n", into
// *n, and moves *pos past it; false when there is no such note.
bool TakeNote(const std::string& err, size_t* pos, const std::string& kind, int64_t* n) {
  auto take = [&](size_t* p, const std::string& text) {
    if (err.compare(*p, text.size(), text) != 0) return false;
    *p += text.size();
    return true;
  };
  auto number = [&](size_t* p, int64_t* value) {
    const size_t end = err.find_first_not_of("0123456789", *p);
    if (end == *p || end == std::string::npos) return false;
    *value = std::stoll(err.substr(*p, end - *p));
    *p = end;
    return true;
  };
  size_t p = *pos;
  int64_t first = 0;
  if (!take(&p, "注意：") || !number(&p, n) || !take(&p, kind + "（首例：第 ") ||
      !number(&p, &first) || first < 1 || !take(&p, " 行）\n")) {
    return false;
  }
  *pos = p;
  return true;
}

// Checks that the notes on standard error, if any, tell of at most `most`
// lines, short or with a timestamp that does not parse: lines cut short by
// a change of the file under the reader.
void ExpectAtMostCutLines(const std::string& err, int64_t most) {
  size_t pos = 0;
  int64_t cut = 0;
  for (const char* kind :
       {" 行字段数不足，未计入统计", " 行时间戳无法解析，视为 0001-01-01 00:00:00 UTC"}) {
    int64_t n = 0;
    if (TakeNote(err, &pos, kind, &n)) cut += n;
  }
  EXPECT_EQ(pos, err.size()) << "unexpected standard error: " << err;
  EXPECT_LE(cut, most) << err;
}

// Logs that change under the reader are written in lines of 64 bytes with
// the URI before the timestamp ("-uri_position 1 -time_position 2"): a line
// cut short anywhere is then either skipped as short or out of the window
// (a cut timestamp does not parse), never tallied under a cut URI. 32768
// lines make a block of 2 MiB, 2048 for each of 16 URIs.
constexpr size_t kLineSize = 64;
constexpr int kBlockUris = 16;
constexpr size_t kBlockSize = 2 << 20;
constexpr int64_t kPerUriInBlock = kBlockSize / kLineSize / kBlockUris;

std::string Block(char letter) {
  std::string block;
  block.reserve(kBlockSize);
  for (size_t i = 0; i < kBlockSize / kLineSize; ++i) {
    char uri[8];
    std::snprintf(uri, sizeof uri, "/%c%02d", letter, static_cast<int>(i % kBlockUris));
    std::string line = std::string("x ") + uri + " [01/Dec/2026:08:00:00 +0800] ";
    line.append(kLineSize - 1 - line.size(), 'y');
    block += line + '\n';
  }
  return block;
}

std::string WriteBlocks(const ScratchDir& dir, const std::string& block, int count) {
  const std::string path = dir.path() + "/changing.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  for (int i = 0; i < count; ++i) WriteWhole(fd, block);
  close(fd);
  return path;
}

TEST(Fault, LogAppendedToWhileRead) {
  ScratchDir dir;
  constexpr int kBlocks = 48;  // 96 MiB before the writer starts
  const std::string path = WriteBlocks(dir, Block('p'), kBlocks);

  // The writer appends lines of other URIs, 64 KiB at a time, from before
  // the run until after it, at most 256 MiB.
  const std::string chunk = Block('q').substr(0, 64 << 10);
  constexpr int64_t kPerUriInChunk = (64 << 10) / kLineSize / kBlockUris;
  std::atomic<bool> stop{false};
  int64_t chunks = 0;
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    while (!stop && chunks < 4096) {
      WriteWhole(fd, chunk);
      ++chunks;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  RunResult r = RunUritally(Options(path, kDayStart, kDayEnd, 2, 1));
  stop = true;
  writer.join();

  EXPECT_EQ(r.status, 0);
  ExpectAtMostCutLines(r.err, 1);
  // The lines there from the start are all counted; of the appended ones,
  // those that the run saw.
  int original = 0;
  for (const auto& [uri, count] : ParseReport(r.out)) {
    if (uri.size() == 4 && uri.compare(0, 2, "/p") == 0) {
      ++original;
      EXPECT_EQ(count, kBlocks * kPerUriInBlock) << uri;
    } else if (uri.size() == 4 && uri.compare(0, 2, "/q") == 0) {
      EXPECT_GE(count, 1) << uri;
      EXPECT_LE(count, chunks * kPerUriInChunk) << uri;
    } else {
      ADD_FAILURE() << "a URI that was never written: " << uri.substr(0, 100);
    }
  }
  EXPECT_EQ(original, kBlockUris);
}

// A log that becomes shorter than it was at the start while it is read
// (logrotate's copytruncate empties it in place, and the server writes on
// into it) fails the run, with no report of lines that may be another
// content's. A large file cut while its ranges are read gives a report only
// of the file as it was when the run opened it (all of it read before the
// next cut); held open by a FIFO that ends only after the cut, the run
// always fails. With one thread and with two.
TEST(Fault, LogTruncatedWhileReadFailsTheRun) {
  constexpr int kBlocks = 64;  // 128 MiB
  constexpr int kKeptBlocks = 16;
  signal(SIGPIPE, SIG_IGN);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    setenv("URITALLY_THREADS", threads, 1);
    ScratchDir dir;
    std::string path = WriteBlocks(dir, Block('p'), kBlocks);
    const std::string cut_short = "读取日志文件失败：" + path +
                                  "：日志在读取时被截短（可能是 copytruncate 轮转），"
                                  "请在轮转之后重新运行\n";
    // The file shrinks by 8 MiB every few milliseconds, down to 32 MiB.
    std::thread cutter([&] {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (int blocks = kBlocks - 4; blocks >= kKeptBlocks; blocks -= 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(blocks * kBlockSize)), 0);
      }
      close(fd);
    });
    RunResult r = RunUritally(Options(path, kDayStart, kDayEnd, 2, 1));
    cutter.join();
    if (r.status == 0) {
      // The file as it was when the run opened it: some whole number of
      // blocks, every URI as often as the others.
      const Entries entries = ParseReport(r.out);
      EXPECT_EQ(entries.size(), static_cast<size_t>(kBlockUris));
      for (const auto& [uri, count] : entries) {
        EXPECT_EQ(count, entries.front().second) << uri;
        EXPECT_EQ(count % kPerUriInBlock, 0) << uri;
        EXPECT_GE(count, kKeptBlocks * kPerUriInBlock) << uri;
        EXPECT_LE(count, kBlocks * kPerUriInBlock) << uri;
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, cut_short);
    }

    // The file read whole, then cut while a FIFO named after it is waited
    // for.
    path = WriteBlocks(dir, Block('p'), 4);
    const std::string fifo = dir.path() + "/later.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(kBlockSize)), 0);
      WriteWhole(fd, Block('q').substr(0, kLineSize));
      close(fd);
    });
    std::vector<std::string> args = Options(path, kDayStart, kDayEnd, 2, 1);
    args.push_back(fifo);
    r = RunUritally(args);
    writer.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cut_short);
  }
  unsetenv("URITALLY_THREADS");
}

TEST(Fault, GigabytesOfZeroBytesAreOneShortLine) {
  // Sparse files: the zero bytes take no disk, only page cache. The line is
  // longer than 2^31 bytes, and splits the file between the threads.
  constexpr uint64_t kZeros = (uint64_t{2} << 30) + 12345;
  const std::string lines = Line("/a") + Line("/b") + Line("/a");
  const struct {
    const char* where;
    std::string before;
    std::string expected;
    uint64_t zeros_line;
  } cases[] = {
      {"first", "", "/a 2\n/b 1\n", 1},
      {"in the middle", lines, "/a 4\n/b 2\n", 4},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.path() + "/sparse.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    WriteWhole(fd, c.before);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.before.size() + kZeros)), 0);
    ASSERT_GE(lseek(fd, 0, SEEK_END), 0);
    WriteWhole(fd, "\n" + lines);
    close(fd);

    MeasuredRun run = RunUritallyMeasured(Options(path));
    EXPECT_EQ(run.result.status, 0) << c.where;
    EXPECT_EQ(WithoutRunTime(run.result.out), Report(c.expected)) << c.where;
    EXPECT_EQ(run.result.err, ShortLinesNote(1, c.zeros_line)) << c.where;
    if (kMemoryBoundsHold) {
      EXPECT_LT(run.peak_rss_kib, 200 * 1024) << c.where;
    }
  }
}

// A zstd frame of `before`, `zeros` zero bytes and `after`, compressed a
// mebibyte at a time so that the zeros never stand in memory at once.
std::string ZstdWithZeros(const std::string& before, uint64_t zeros, const std::string& after) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const std::string block(1 << 20, '\0');
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  auto feed = [&](std::string_view data, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    size_t left = 0;
    do {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      left = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.append(buffer.data(), o.pos);
    } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
  };
  feed(before, ZSTD_e_continue);
  for (uint64_t done = 0; done < zeros; done += block.size()) {
    feed(std::string_view(block).substr(0, std::min<uint64_t>(block.size(), zeros - done)),
         ZSTD_e_continue);
  }
  feed(after, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
  return out;
}

TEST(Fault, GigabytesOfZeroBytesInAStreamAreOneShortLine) {
  // Decompressed, the line is reduced as it is read, chunk by chunk;
  // memory stays bounded by the chunks.
  constexpr uint64_t kZeros = (uint64_t{2} << 30) + 12345;
  const std::string lines = Line("/a") + Line("/b") + Line("/a");
  ScratchDir dir;
  const std::string path = dir.Write("zeros.log.zst", ZstdWithZeros(lines, kZeros, "\n" + lines));
  MeasuredRun run = RunUritallyMeasured(Options(path));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(WithoutRunTime(run.result.out), Report("/a 4\n/b 2\n"));
  EXPECT_EQ(run.result.err, ShortLinesNote(1, 4));
  if (kMemoryBoundsHold) {
    EXPECT_LT(run.peak_rss_kib, 200 * 1024);
  }
}

TEST(Fault, TenMebibyteUriAcrossTheThreadSplit) {
  // A pattern whose period does not divide the read buffer, so that a piece
  // lost, doubled or misplaced changes the URI.
  static constexpr char kPattern[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string uri = "/";
  for (size_t i = 0; uri.size() < (10u << 20); ++i) uri += kPattern[i % (sizeof kPattern - 1)];
  // About 24 MiB: the middle of the file, where a second thread starts,
  // lies within the second long line.
  std::string log = Line("/a") + Line("/a") + Line(uri) + Line("/a") + Line(uri) + Line("/a");
  for (int i = 0; i < 45000; ++i) log += Line("/b");
  ScratchDir dir;
  RunResult r = RunUritally(Options(dir.Write("long.log", log)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared as a truth value: a failure would otherwise print megabytes.
  EXPECT_TRUE(WithoutRunTime(r.out) == Report("/b 45000\n/a 4\n" + uri + " 2\n"));

  // As a stream, the long lines cross many chunks; through a pipe and
  // gzip-compressed.
  r = RunUritally(Options("-"), log);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(WithoutRunTime(r.out) == Report("/b 45000\n/a 4\n" + uri + " 2\n")) << "pipe";
  r = RunUritally(Options(dir.Write("long.log.gz", Compress(Format::kGzip, log, 1))));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(WithoutRunTime(r.out) == Report("/b 45000\n/a 4\n" + uri + " 2\n")) << "gzip";
}

TEST(Fault, AMillionDistinctUris) {
  constexpr int kUris = 1000000;
  ScratchDir dir;
  const std::string path = dir.path() + "/many.log";
  {
    // Every third URI is requested twice. The URIs come in a scrambled
    // order, and unpadded, so that their byte order is not their numbers'.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk;
    auto add = [&](int i) {
      chunk += "x /u" + std::to_string(i) + " [01/Dec/2026:08:00:00 +0800] -\n";
      if (chunk.size() > (1 << 20)) {
        WriteWhole(fd, chunk);
        chunk.clear();
      }
    };
    for (int64_t k = 0; k < kUris; ++k) add(static_cast<int>(k * 7919 % kUris));
    for (int64_t k = 0; k < kUris; ++k) {
      int i = static_cast<int>(k * 104729 % kUris);
      if (i % 3 == 0) add(i);
    }
    WriteWhole(fd, chunk);
    close(fd);
  }

  MeasuredRun run = RunUritallyMeasured(Options(path, kDayStart, kDayEnd, 2, 1));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  if (kMemoryBoundsHold) {
    EXPECT_LT(run.peak_rss_kib, 512 * 1024);
  }
  const Entries entries = ParseReport(run.result.out);
  run.result.out.clear();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kUris));

  // Every URI once, with its count; most requested first, ties in byte
  // order. Only the first faults are shown.
  std::vector<bool> seen(kUris);
  int faults = 0;
  for (size_t j = 0; j < entries.size() && faults < 5; ++j) {
    const auto& [uri, count] = entries[j];
    const int i = uri.size() > 2 ? std::atoi(uri.c_str() + 2) : -1;
    if (i < 0 || i >= kUris || uri != "/u" + std::to_string(i) || seen[i]) {
      ++faults;
      ADD_FAILURE() << "entry " << j << ": unexpected or repeated URI " << uri;
      continue;
    }
    seen[i] = true;
    if (count != (i % 3 == 0 ? 2 : 1)) {
      ++faults;
      ADD_FAILURE() << "entry " << j << ": " << uri << " counted " << count;
    }
    if (j > 0) {
      const auto& [prev_uri, prev_count] = entries[j - 1];
      if (prev_count < count || (prev_count == count && !(prev_uri < uri))) {
        ++faults;
        ADD_FAILURE() << "entry " << j << ": " << prev_uri << " " << prev_count << " before " << uri
                      << " " << count;
      }
    }
  }
}

TEST(Fault, SettingsAtTheEndsOfTheRange) {
  const std::string kSeenTimes =
      "（Unix 秒）内没有日志行；日志的时间戳最早为 [01/Dec/2026:08:00:00 +0800]（1796083200），"
      "最晚为 [01/Dec/2026:08:00:00 +0800]（1796083200）\n";
  // A good line twice (once long enough to be read in pieces), one whose
  // timestamp does not parse, the root, and a line of two fields.
  const std::string log = Line("/a") + Line("/bad", "31/Apr/2026:08:00:00 +0800") + Line("/") +
                          Line("/a", "01/Dec/2026:08:00:00 +0800", std::string(300 << 10, 'z')) +
                          "short line\n";
  ScratchDir dir;
  const std::string path = dir.Write("access.log", log);
  const struct {
    int64_t start, end, time_position, uri_position;
    std::string listed;
    std::string notes;
  } cases[] = {
      // The widest window takes in the timestamps that do not parse too;
      // they are noted whatever the window.
      {kMin, kMax, 3, 6, "/a 2\n/bad 1\n", ShortLinesNote(1, 5) + BadTimesNote(1, 2)},
      // A window of one instant that holds no line: the timestamps seen.
      {kMin, kMin, 3, 6, "",
       ShortLinesNote(1, 5) + BadTimesNote(1, 2) + "注意：时间窗口 -9223372036854775808 至 " +
           "-9223372036854775808" + kSeenTimes},
      {kMax, kMax, 3, 6, "",
       ShortLinesNote(1, 5) + BadTimesNote(1, 2) + "注意：时间窗口 9223372036854775807 至 " +
           "9223372036854775807" + kSeenTimes},
      {kDayStart, kMax, 3, 6, "/a 2\n", ShortLinesNote(1, 5) + BadTimesNote(1, 2)},
      // Positions that select no field: every line but the root's is short
      // when the time fields are missing, every line when the URI is.
      {kMin, kMax, kMax, 6, "", ShortLinesNote(4, 1)},
      {kMin, kMax, kMax - 1, 6, "", ShortLinesNote(4, 1)},
      {kMin, kMax, -1, 6, "", ShortLinesNote(4, 1)},
      {kMin, kMax, kMin, 6, "", ShortLinesNote(4, 1)},
      {kMin, kMax, 3, kMax, "", ShortLinesNote(5, 1)},
      {kMin, kMax, 3, -5, "", ShortLinesNote(5, 1)},
      {kMin, kMax, kMin, kMin, "", ShortLinesNote(5, 1)},
  };
  for (const auto& c : cases) {
    RunResult r = RunUritally(Options(path, c.start, c.end, c.time_position, c.uri_position));
    const std::string where = std::to_string(c.start) + " " + std::to_string(c.end) + " " +
                              std::to_string(c.time_position) + " " +
                              std::to_string(c.uri_position);
    EXPECT_EQ(r.status, 0) << where;
    EXPECT_EQ(WithoutRunTime(r.out), Report(c.listed)) << where;
    EXPECT_EQ(r.err, c.notes) << where;
  }
}

// `bytes` as one gzip member.
std::string Gzip(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Fault, NamedPipeIsReadAsAStream) {
  std::string log;
  for (int i = 0; i < 3000; ++i) log += Line("/p" + std::to_string(i % 7));
  log += "short line\n";
  const std::string listed = "/p0 429\n/p1 429\n/p2 429\n/p3 429\n/p4 428\n/p5 428\n/p6 428\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string listed;
    std::string err;
  } cases[] = {
      {"plain", log, listed, ShortLinesNote(1, 3001)},
      {"empty", "", "", ""},
      {"gzip", Gzip(log), listed, ShortLinesNote(1, 3001)},
  };
  signal(SIGPIPE, SIG_IGN);  // the writer must not die should the run leave early
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string fifo = dir.path() + "/access.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first byte comes alone, the rest in odd chunks with pauses, so
    // that reads return a part of a line, or half of the gzip magic number.
    std::thread writer([&] {
      int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      size_t at = 0;
      for (int writes = 0; at < c.bytes.size(); ++writes) {
        const size_t n = std::min<size_t>(writes == 0 ? 1 : 4093, c.bytes.size() - at);
        if (write(fd, c.bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        at += n;
        if (writes % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      close(fd);
    });
    RunResult r = RunUritally(Options(fifo));
    // Should the run have left without opening the pipe, let the writer go.
    int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) close(unblock);
    writer.join();

    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(WithoutRunTime(r.out), Report(c.listed)) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Fault, ClosedStandardDescriptors) {
  ScratchDir dir;
  const std::string log = Line("/a") + "short line\n";
  const std::string path = dir.Write("access.log", log);
  std::string command = URITALLY_BINARY;
  for (const std::string& arg : Options("-")) command += " " + arg;
  std::string from_file = URITALLY_BINARY;
  for (const std::string& arg : Options(path)) from_file += " " + arg;
  const struct {
    std::string shell;
    int status;
    std::string out, err;
  } cases[] = {
      // Standard input closed is an input that cannot be read.
      {"exec " + command + " <&-", 1, "", "读取日志文件失败：标准输入：Bad file descriptor\n"},
      // The log is opened as descriptor 0, or 2, and read as usual; the note
      // on a closed standard error is lost without harm.
      {"exec " + from_file + " <&-", 0, Report("/a 1\n"), ShortLinesNote(1, 2)},
      {"exec " + from_file + " 2>&-", 0, Report("/a 1\n"), ""},
  };
  for (const auto& c : cases) {
    RunResult r = RunCommand({"sh", "-c", c.shell}, log);
    EXPECT_EQ(r.status, c.status) << c.shell;
    EXPECT_EQ(WithoutRunTime(r.out), c.out) << c.shell;
    EXPECT_EQ(r.err, c.err) << c.shell;
  }
}

}  // namespace
}  // namespace uritally::testing
