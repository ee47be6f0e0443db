// SPDX-License-Identifier: Apache-2.0
// The fast scanning path against the plain reference reading: the input
// picks the positions, the window, a buffer size, a thread count and the
// log bytes; the log is scanned from memory on one thread and from a file
// by several, and both tallies must equal the reference's exactly. Runs
// of empty and short lines, and of URIs that differ in one byte, are put
// in the log at places the input picks.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "analysis/timestamp.h"
#include "common/render.h"
#include "reference_scan.h"
#include "scan/line_scanner.h"
#include "scan_helpers.h"
#include "short_line_runs.h"

namespace {

using uritally::ScanSettings;
using uritally::testing::Describe;
using uritally::testing::ScanResult;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kBase = 1700000000;  // 14/Nov/2023:22:13:20 +0000

int64_t PickPosition(FuzzedDataProvider& in) {
  const int k = in.ConsumeIntegralInRange(0, 15);
  if (k <= 10) return k - 1;
  if (k == 11) return kMax;
  if (k == 12) return kMax - 1;
  if (k == 13) return kMin;
  return in.ConsumeIntegral<int64_t>();
}

void PickWindow(FuzzedDataProvider& in, ScanSettings* s) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      s->start_time = kMin, s->end_time = kMax;
      break;
    case 1:
      s->start_time = s->end_time = uritally::kZeroInstant;
      break;
    case 2:
      s->start_time = uritally::kZeroInstant, s->end_time = kBase;
      break;
    case 3:
      s->start_time = kBase - in.ConsumeIntegralInRange(0, 100000);
      s->end_time = kBase + in.ConsumeIntegralInRange(-100, 100000);
      break;
    case 4:
      s->start_time = kMin, s->end_time = uritally::kZeroInstant - 1;
      break;
    case 5:
      s->start_time = uritally::kZeroInstant + 1, s->end_time = kMax;
      break;
    default:
      s->start_time = in.ConsumeIntegral<int64_t>();
      s->end_time = in.ConsumeIntegral<int64_t>();
      break;
  }
}

// Lines whose URIs have one length and differ in one byte, at every
// position in turn, to put in the log at a place the input picks: a line's
// URI is taken to be the last line's when their bytes match, and random
// bytes seldom make two URIs of one length that nearly match. The URI is
// the sixth field and the timestamp the third and fourth, as in the
// combined format; the input picks the length, the bytes and the byte that
// differs.
struct NeighbouringUris {
  size_t at = 0;
  std::string lines;
};

NeighbouringUris PickNeighbouringUris(FuzzedDataProvider& in) {
  NeighbouringUris picked;
  if (!in.ConsumeBool()) return picked;
  picked.at = in.ConsumeIntegral<uint16_t>();
  const size_t length = in.ConsumeIntegralInRange<size_t>(1, 72);
  const char changed = static_cast<char>(in.ConsumeIntegralInRange('!', '~'));
  std::string uri = in.ConsumeBytesAsString(length);
  uri.resize(length, 'a');
  // Bytes that keep the URI one field: neither a space nor a line end.
  for (char& c : uri) c = static_cast<char>('!' + static_cast<unsigned char>(c) % 94);
  const std::string head = "1.1.1.1 - - [14/Nov/2023:22:13:20 +0000] \"GET ";
  for (size_t i = 0; i < length; ++i) {
    std::string other = uri;
    other[i] = other[i] != changed ? changed
               : changed == '~'    ? '!'
                                   : static_cast<char>(changed + 1);
    picked.lines += head + uri + " HTTP/1.1\" 200 1\n" + head + other + " HTTP/1.1\" 200 1\n";
  }
  return picked;
}

// A file holding `bytes`, gone once closed.
int AnonymousFile(const std::string& bytes) {
  int fd = memfd_create("uritally-fuzz", MFD_CLOEXEC);
  if (fd < 0) {
    char path[] = "/tmp/uritally-fuzz-XXXXXX";
    fd = mkstemp(path);
    if (fd < 0) return -1;
    unlink(path);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

void Check(const ScanResult& expected, const uritally::ScanOutcome& outcome, const std::string& log,
           const ScanSettings& settings, const std::string& how) {
  const ScanResult got = uritally::testing::ToScanResult(outcome.counts, outcome.notes);
  if (outcome.status.ok() && got == expected) return;
  std::fprintf(stderr,
               "mismatch, %s\n  settings: %s\n  log: %s\n  status: %s\n  expected: %s\n"
               "  actual:   %s\n",
               how.c_str(), Describe(settings).c_str(), uritally::Quote(log).c_str(),
               outcome.status.ok() ? "ok" : outcome.status.message().c_str(),
               Describe(expected).c_str(), Describe(got).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ScanSettings settings;
  settings.uri_position = PickPosition(in);
  settings.time_position = PickPosition(in);
  PickWindow(in, &settings);
  const int buffer_choice = in.ConsumeIntegralInRange(0, 300);
  const size_t buffer_size =
      buffer_choice == 0 ? uritally::kScanBufferSize : static_cast<size_t>(buffer_choice);
  const unsigned threads = in.ConsumeIntegralInRange(1u, 4u);
  const uint8_t read_seed = in.ConsumeIntegral<uint8_t>();
  // Fields are located 64 bytes at a time where the processor allows, and
  // 16 otherwise: both block widths must agree with the reference.
  uritally::LineAnalyzer::UseWideBlocks(read_seed % 2 == 0);
  const NeighbouringUris neighbours = PickNeighbouringUris(in);
  std::string log = uritally::testing::LogWithShortLineRuns(in);
  log.insert(std::min(neighbours.at, log.size()), neighbours.lines);

  const ScanResult expected = uritally::testing::ReferenceScan(log, settings);

  uritally::testing::StringSource source(log, read_seed, 1 + read_seed % 64);
  Check(expected, uritally::testing::ScanOnThisThread(source, settings, buffer_size), log, settings,
        "one thread from memory, buffer " + std::to_string(buffer_size));

  const int fd = AnonymousFile(log);
  if (fd < 0) {
    std::perror("cannot make a file for the log");
    std::abort();
  }
  Check(expected,
        uritally::testing::ScanFileInParallel(fd, log.size(), settings, threads, nullptr,
                                              buffer_size),
        log, settings,
        std::to_string(threads) + " threads from a file, buffer " + std::to_string(buffer_size));
  close(fd);
  return 0;
}
