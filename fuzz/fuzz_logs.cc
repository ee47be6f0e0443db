// SPDX-License-Identifier: Apache-2.0
// Several logs scanned at once against the plain reading of each: the
// input picks the positions, the window, how its log is cut into logs,
// what each log is (a regular file read by ranges, a plain stream, or a
// stream compressed in one of the formats, read on a thread of its own or
// by the pool's threads), the thread count, the chunk and buffer sizes and
// the sizes of the reads. The requests of all logs together and the notes
// of each log must be exactly the reference's. A stream may fail after its
// last byte: then the first log that fails must be the one told, and the
// logs before it must be read whole, but for the streams read on threads of
// their own, which may be given up unfinished.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compress.h"
#include "input/decoders/decoder.h"
#include "reference_scan.h"
#include "scan/log_pool.h"
#include "scan_settings_input.h"
#include "short_line_runs.h"

namespace {

using uritally::LogToScan;
using uritally::ScanSettings;
using uritally::testing::Format;

// How a log is read.
enum class Kind { kFile, kStream, kCompressed };

struct Log {
  std::string text;
  Kind kind = Kind::kFile;
  int fd = -1;
  bool fails = false;
  std::unique_ptr<uritally::Source> raw;
  std::unique_ptr<uritally::Source> decoder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const ScanSettings settings = uritally::testing::ConsumeScanSettings(in);
  const unsigned threads = in.ConsumeIntegralInRange(1u, 4u);
  uritally::PoolSizes sizes;
  sizes.chunk = in.ConsumeIntegralInRange(0, 7) == 0 ? uritally::kStreamChunkSize
                                                     : in.ConsumeIntegralInRange<size_t>(1, 300);
  sizes.buffer =
      in.ConsumeBool() ? uritally::kScanBufferSize : in.ConsumeIntegralInRange<size_t>(1, 300);
  // Per log: where it ends in the text, what it is, its format and how
  // its reads are cut.
  struct Plan {
    uint16_t cut;
    uint8_t kind;
    uint8_t format;
    uint8_t ranges;
    bool blocking;
    bool fails;
    uint16_t max_read;
    uint64_t seed;
  };
  std::vector<Plan> plans(in.ConsumeIntegralInRange(1, 9));
  for (Plan& p : plans) {
    p.cut = in.ConsumeIntegral<uint16_t>();
    p.kind = in.ConsumeIntegralInRange<uint8_t>(0, 2);
    p.format = in.ConsumeIntegralInRange<uint8_t>(0, std::size(uritally::testing::kFormats) - 1);
    p.ranges = in.ConsumeIntegralInRange<uint8_t>(1, 6);
    p.blocking = in.ConsumeBool();
    p.fails = in.ConsumeIntegralInRange(0, 7) == 0;
    p.max_read = in.ConsumeIntegralInRange<uint16_t>(1, 5000);
    p.seed = in.ConsumeIntegral<uint64_t>();
  }
  const std::string text = uritally::testing::LogWithShortLineRuns(in);

  std::vector<Log> logs(plans.size());
  std::vector<LogToScan> scans(plans.size());
  size_t at = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const Plan& p = plans[i];
    // The last log takes what is left; the others a piece of it.
    const size_t take =
        i + 1 == plans.size() ? text.size() - at : std::min<size_t>(text.size() - at, p.cut % 700);
    Log& log = logs[i];
    log.text = text.substr(at, take);
    at += take;
    log.kind = static_cast<Kind>(p.kind);
    LogToScan& scan = scans[i];
    if (log.kind == Kind::kFile) {
      log.fd = memfd_create("log", MFD_CLOEXEC);
      if (log.fd < 0 ||
          write(log.fd, log.text.data(), log.text.size()) != static_cast<ssize_t>(take)) {
        std::perror("memfd");
        std::abort();
      }
      scan.fd = log.fd;
      scan.size = take;
      scan.ranges = p.ranges;
      continue;
    }
    std::string bytes = log.text;
    uritally::Compression compression = uritally::Compression::kNone;
    if (log.kind == Kind::kCompressed) {
      const Format format = uritally::testing::kFormats[p.format];
      bytes = uritally::testing::Compress(format, log.text, uritally::testing::MinLevel(format));
      compression =
          uritally::DetectCompression(std::string_view(bytes).substr(0, uritally::kMagicBytes));
    }
    if (p.fails) {
      log.raw = std::make_unique<uritally::testing::FailingSource>(bytes, p.max_read, "failed");
      log.fails = true;
    } else {
      log.raw = std::make_unique<uritally::testing::StringSource>(bytes, p.seed, p.max_read);
    }
    log.decoder = uritally::NewDecoder(compression, log.raw.get());
    scan.stream = log.decoder != nullptr ? log.decoder.get() : log.raw.get();
    scan.blocking = p.blocking;
  }

  const uritally::LogsOutcome outcome =
      uritally::ScanLogs(scans, settings, threads, nullptr, sizes);
  std::map<std::string, int64_t> expected_counts;
  bool same = true;
  std::string why;
  bool failed = false;  // a log failed: the requests counted are of no use
  const bool any_failed = std::any_of(outcome.logs.begin(), outcome.logs.end(),
                                      [](const auto& log) { return !log.status.ok(); });
  for (size_t i = 0; i < logs.size(); ++i) {
    if (logs[i].fd >= 0) close(logs[i].fd);
    if (outcome.logs[i].given_up) {
      // Only a stream read on its own thread is given up, and only for a
      // failure told in another log.
      if (!scans[i].blocking || !any_failed || !outcome.logs[i].status.ok()) {
        same = false;
        why += "log " + std::to_string(i) + ": given up without cause\n";
      }
      continue;
    }
    const auto expected = uritally::testing::ReferenceScan(logs[i].text, settings);
    for (const auto& [uri, n] : expected.counts) expected_counts[uri] += n;
    const bool ok = outcome.logs[i].status.ok();
    if (logs[i].fails) {
      failed = true;
      if (ok) {
        same = false;
        why += "log " + std::to_string(i) + ": no failure told\n";
      }
    } else if (!ok || !(uritally::testing::Comparable(outcome.logs[i].notes) == expected.notes)) {
      same = false;
      why += "log " + std::to_string(i) + ": " +
             (ok ? "notes differ" : outcome.logs[i].status.message()) + "\n";
    }
  }
  const auto got = uritally::testing::ToScanResult(outcome.counts, uritally::LineNotes());
  if (!same || (!failed && got.counts != expected_counts)) {
    std::fprintf(stderr, "mismatch: %zu logs, %u threads, chunk %zu, buffer %zu\n%s", logs.size(),
                 threads, sizes.chunk, sizes.buffer, why.c_str());
    std::abort();
  }
  return 0;
}
