// SPDX-License-Identifier: Apache-2.0
// Several logs scanned at once on a pool of threads give what they give
// scanned one after another: the same requests, each log's notes with its
// own line numbers, and the first failing log's failure.
#include "scan/log_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "input/decoders/decoder.h"
#include "reference_scan.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// URI in field 1, timestamp in fields 2 and 3.
const ScanSettings kSettings{1796054400, 1796140799, 2, 1};

// A log of `lines` random lines: requests for a few URIs, some with URIs
// long enough to cross many small chunks, short lines, bad timestamps and
// empty lines; its last line ends without a line feed now and then.
std::string RandomLog(std::mt19937_64& rng, int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    switch (rng() % 8) {
      case 0:
        log += "x /" + std::string(50 + rng() % 400, 'a') + " [01/Dec/2026:08:00:00 +0800] -\n";
        break;
      case 1:
        log += "x\n";
        break;
      case 2:
        log += "x /bad [01/Dec/2026:8 +0800] -\n";
        break;
      case 3:
        log += "\n";
        break;
      default:
        log += "x /" + std::to_string(rng() % 5) + " [01/Dec/2026:08:00:00 +0800] -\n";
    }
  }
  if (!log.empty() && rng() % 3 == 0) log.pop_back();
  return log;
}

// The logs laid down as the pool reads them: plain files by ranges, and
// streams plain or compressed, some read on threads of their own.
class Logs {
 public:
  void AddFile(const std::string& text, unsigned ranges) {
    const std::string path = dir_.Write("log" + std::to_string(scans_.size()), text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    LogToScan log;
    log.fd = fd;
    log.size = text.size();
    log.ranges = ranges;
    scans_.push_back(log);
  }
  void AddStream(std::unique_ptr<Source> raw, Compression compression, bool blocking) {
    LogToScan log;
    std::unique_ptr<Source> decoder = NewDecoder(compression, raw.get());
    log.stream = decoder != nullptr ? decoder.get() : raw.get();
    log.blocking = blocking;
    sources_.push_back(std::move(raw));
    sources_.push_back(std::move(decoder));
    scans_.push_back(log);
  }
  ~Logs() {
    for (int fd : fds_) close(fd);
  }
  const std::vector<LogToScan>& scans() const { return scans_; }

 private:
  ScratchDir dir_;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<LogToScan> scans_;
};

TEST(LogPool, GivesWhatTheLogsGiveScannedInTurn) {
  const Format formats[] = {Format::kGzip, Format::kZstd, Format::kXz, Format::kBzip2};
  std::mt19937_64 rng(20);
  for (int round = 0; round < 60; ++round) {
    const int count = 1 + static_cast<int>(rng() % 7);
    const unsigned threads = 1 + static_cast<unsigned>(rng() % 4);
    PoolSizes sizes;
    sizes.chunk = rng() % 4 == 0 ? kStreamChunkSize : 1 + rng() % 100;
    sizes.buffer = rng() % 2 == 0 ? kScanBufferSize : 1 + rng() % 50;
    std::string how = "round " + std::to_string(round) + ", " + std::to_string(threads) +
                      " threads, chunk " + std::to_string(sizes.chunk) + ", buffer " +
                      std::to_string(sizes.buffer) + ":";
    Logs logs;
    std::map<std::string, int64_t> counts;
    std::vector<LineNotes> notes;
    uint64_t file_bytes = 0;
    for (int i = 0; i < count; ++i) {
      const std::string text = RandomLog(rng, static_cast<int>(rng() % 60));
      const ScanResult expected = ReferenceScan(text, kSettings);
      for (const auto& [uri, n] : expected.counts) counts[uri] += n;
      notes.push_back(expected.notes);
      const uint64_t seed = rng();
      switch (rng() % 4) {
        case 0:
          how += " file";
          file_bytes += text.size();
          logs.AddFile(text, 1 + static_cast<unsigned>(rng() % 5));
          break;
        case 1:
          how += " stream";
          logs.AddStream(std::make_unique<StringSource>(text, seed, 1 + rng() % 80),
                         Compression::kNone, rng() % 2 == 0);
          break;
        default: {
          const Format format = formats[rng() % 4];
          how += " " + FormatName(format);
          const std::string packed = Compress(format, text, MinLevel(format));
          logs.AddStream(std::make_unique<StringSource>(packed, seed, 1 + rng() % 80),
                         DetectCompression(packed.substr(0, kMagicBytes)), rng() % 2 == 0);
        }
      }
    }
    std::atomic<uint64_t> progress{0};
    const LogsOutcome outcome = ScanLogs(logs.scans(), kSettings, threads, &progress, sizes);
    EXPECT_EQ(ToScanResult(outcome.counts, LineNotes()).counts, counts) << how;
    ASSERT_EQ(outcome.logs.size(), notes.size()) << how;
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_TRUE(outcome.logs[i].status.ok()) << how << " log " << i;
      EXPECT_EQ(Comparable(outcome.logs[i].notes), notes[i]) << how << " log " << i;
      const LogToScan& log = logs.scans()[i];
      if (log.stream == nullptr) {
        EXPECT_EQ(outcome.logs[i].read_to, log.size) << how;
      }
    }
    EXPECT_EQ(progress.load(), file_bytes) << how;
  }
}

TEST(LogPool, EveryFailingLogIsToldAndTheOthersAreWhole) {
  std::mt19937_64 rng(7);
  const std::string good = RandomLog(rng, 40);
  const ScanResult expected = ReferenceScan(good, kSettings);
  for (unsigned threads : {1u, 2u, 3u, 4u}) {
    for (size_t chunk : {size_t{9}, kStreamChunkSize}) {
      // Good, failing, good, failing, good: both failures are told, and the
      // good logs after them are read whole.
      Logs logs;
      logs.AddStream(std::make_unique<StringSource>(good, 1, 13), Compression::kNone, false);
      logs.AddStream(std::make_unique<FailingSource>(good, 13, "first"), Compression::kNone, false);
      logs.AddFile(good, 3);
      logs.AddStream(std::make_unique<FailingSource>("", 1, "second"), Compression::kNone, false);
      logs.AddStream(std::make_unique<StringSource>(good, 2, 7), Compression::kNone, false);
      PoolSizes sizes;
      sizes.chunk = chunk;
      const LogsOutcome outcome = ScanLogs(logs.scans(), kSettings, threads, nullptr, sizes);
      const std::string how = std::to_string(threads) + " threads, chunk " + std::to_string(chunk);
      for (size_t i : {0, 2, 4}) {
        ASSERT_TRUE(outcome.logs[i].status.ok()) << how << ", log " << i;
        EXPECT_EQ(Comparable(outcome.logs[i].notes), expected.notes) << how << ", log " << i;
      }
      EXPECT_EQ(outcome.logs[1].status.message(), "first") << how;
      EXPECT_EQ(outcome.logs[3].status.message(), "second") << how;
    }
  }
}

}  // namespace
}  // namespace uritally::testing
