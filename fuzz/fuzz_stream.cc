// SPDX-License-Identifier: Apache-2.0
// The streaming path against the plain reference reading: the input picks
// the positions, the window, a format, how the log is cut into members or
// frames, at what levels they are compressed and in which header forms
// (gzip's optional fields, zstd's skippable frames and checksums, xz's
// check types and padding, lz4's block sizes and checksums), the sizes of the writes
// into a pipe and of the reads from it, a chunk size and a worker count.
// Decompressed and scanned from the pipe, the log must give exactly the
// reference's counts and short lines. Runs of empty and short lines are
// put in the log at places the input picks.
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/render.h"
#include "compress.h"
#include "input/decoders/decoder.h"
#include "input/source.h"
#include "reference_scan.h"
#include "scan/log_pool.h"
#include "scan_helpers.h"
#include "scan_settings_input.h"
#include "short_line_runs.h"

namespace {

using uritally::ScanSettings;
using uritally::testing::Format;

// Hands on at most a random number of bytes per read, so that the
// decoders and the chunking see reads end anywhere.
class ChoppySource : public uritally::Source {
 public:
  ChoppySource(uritally::Source* inner, uint64_t seed, size_t max_read)
      : inner_(inner), rng_(seed), max_read_(max_read) {}
  uritally::Status Read(char* buf, size_t n, size_t* got) override {
    const size_t cap = std::uniform_int_distribution<size_t>(1, max_read_)(rng_);
    return inner_->Read(buf, std::min(n, cap), got);
  }

 private:
  uritally::Source* inner_;
  std::mt19937_64 rng_;
  size_t max_read_;
};

// Writes `bytes` into `fd` in pieces of random size, then closes it.
void WriteInPieces(int fd, const std::string& bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t want = std::min(bytes.size() - at, size_t{1} + rng() % 5000);
    const ssize_t n = write(fd, bytes.data() + at, want);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const ScanSettings settings = uritally::testing::ConsumeScanSettings(in);
  // The number of formats: no compression.
  constexpr int kPlain = static_cast<int>(std::size(uritally::testing::kFormats));
  const int choice = in.ConsumeIntegralInRange(0, kPlain);
  // The full chunk size now and then: its buffers cost more to set up
  // than a small input takes to scan.
  const size_t chunk_size = in.ConsumeIntegralInRange(0, 7) == 0
                                ? uritally::kStreamChunkSize
                                : in.ConsumeIntegralInRange<size_t>(1, 300);
  const unsigned workers = in.ConsumeIntegralInRange(0u, 3u);
  const size_t max_read = in.ConsumeIntegralInRange<size_t>(1, 70000);
  const uint64_t seed = in.ConsumeIntegral<uint64_t>();
  const uint64_t forms = in.ConsumeIntegral<uint64_t>();
  const std::string log = uritally::testing::LogWithShortLineRuns(in);

  // Cut the log into members or frames, each at a level of its own. The
  // higher levels of xz and zstd set up tables of many MiB for every
  // member, which would take most of the time: xz and .lzma go up to 1,
  // zstd to 9, bzip2 to 3 (its level sets the size of a block), lz4 to 3
  // (above are its slower HC levels).
  std::string bytes;
  if (choice == kPlain) {
    bytes = log;
  } else {
    const Format format = uritally::testing::kFormats[choice];
    std::mt19937_64 rng(seed);
    const int max_level = format == Format::kXz || format == Format::kLzma ? 1
                          : format == Format::kZstd                        ? 9
                          : format == Format::kBzip2 || format == Format::kLz4
                              ? 3
                              : uritally::testing::MaxLevel(format);
    size_t at = 0;
    int member = 0;
    do {
      const size_t take = std::min(log.size() - at, static_cast<size_t>(rng() % 600));
      const int level = uritally::testing::MinLevel(format) +
                        static_cast<int>(rng() % static_cast<uint64_t>(max_level + 1));
      bytes += uritally::testing::CompressInForm(format, std::string_view(log).substr(at, take),
                                                 level, std::rotl(forms, 11 * member++));
      at += take;
    } while (at < log.size());
  }

  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::abort();
  }
  std::thread writer(WriteInPieces, fds[1], std::cref(bytes), seed);
  uritally::FdSource raw(fds[0]);
  ChoppySource choppy(&raw, seed ^ 0x9e3779b97f4a7c15u, max_read);
  {
    std::unique_ptr<uritally::Source> decoder = uritally::NewDecoder(
        choice == kPlain ? uritally::Compression::kNone
                         : uritally::DetectCompression(bytes.substr(0, uritally::kMagicBytes)),
        &choppy);
    if ((decoder == nullptr) != (choice == kPlain)) {
      std::fprintf(stderr, "format %d not detected\n", choice);
      std::abort();
    }
    const uritally::ScanOutcome outcome = uritally::testing::ScanStream(
        decoder != nullptr ? *decoder : choppy, settings, workers, chunk_size);
    close(fds[0]);
    writer.join();
    const auto expected = uritally::testing::ReferenceScan(log, settings);
    const auto got = uritally::testing::ToScanResult(outcome.counts, outcome.notes);
    if (!outcome.status.ok() || !(got == expected)) {
      std::fprintf(stderr,
                   "mismatch: format %d, chunk %zu, %u workers, reads of at most %zu\n"
                   "  settings: %s\n  log: %s\n  status: %s\n  expected: %s\n  actual:   %s\n",
                   choice, chunk_size, workers, max_read,
                   uritally::testing::Describe(settings).c_str(), uritally::Quote(log).c_str(),
                   outcome.status.ok() ? "ok" : outcome.status.message().c_str(),
                   uritally::testing::Describe(expected).c_str(),
                   uritally::testing::Describe(got).c_str());
      std::abort();
    }
  }
  return 0;
}
