// SPDX-License-Identifier: Apache-2.0
// The parallel scan of a file that grows while it is read: the size taken
// at the start may fall inside a line that is still being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "reference_scan.h"
#include "scan_helpers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// URI in field 1, timestamp in fields 2 and 3.
std::string Line(const std::string& uri) {
  return "x " + uri + " [01/Dec/2026:08:00:00 +0800] -\n";
}

TEST(ParallelScan, ALineCutByTheSizeTakenAtTheStart) {
  const std::string a = Line("/alpha"), b = Line("/bravo"), charlie = Line("/charlie");
  const std::string written = "x /delta [01/Dec/2026:08:0";  // no line feed yet
  const std::string crlf = "x /echo [01/Dec/2026:08:00:00 +0800] -\r\n";
  const struct {
    const char* what;
    std::string file;  // the file as it is when the scan runs
    size_t size;       // the size taken at the start
    size_t used;       // the prefix of `file` whose lines count
    size_t read_to;    // where the scan stopped reading
  } cases[] = {
      // The file grew past a line cut in its URI: read on to its line feed.
      {"cut in the URI", a + b + charlie, a.size() + 4, a.size() + b.size(), a.size() + b.size()},
      {"cut before the line feed", a + b + charlie, a.size() + b.size() - 1, a.size() + b.size(),
       a.size() + b.size()},
      {"cut before a CRLF", a + crlf + charlie, a.size() + crlf.size() - 1, a.size() + crlf.size(),
       a.size() + crlf.size()},
      {"cut in the first line", b + charlie, 3, b.size(), b.size()},
      {"cut after the line feed", a + b + charlie, a.size() + b.size(), a.size() + b.size(),
       a.size() + b.size()},
      // No line feed has come since: the fragment is left out.
      {"still being written", a + written, a.size() + 5, a.size(), a.size() + written.size()},
      // A file that did not grow: its last line counts without a line feed.
      {"did not grow", a + written, a.size() + written.size(), a.size() + written.size(),
       a.size() + written.size()},
  };
  const ScanSettings settings{1796054400, 1796140799, 2, 1};
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("live.log", c.file);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ScanResult expected = ReferenceScan(c.file.substr(0, c.used), settings);
    // Buffers of 5 bytes hand every line over in pieces.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      for (size_t buffer_size : {size_t{5}, kScanBufferSize}) {
        std::atomic<uint64_t> progress{0};
        ScanOutcome outcome =
            ScanFileInParallel(fd, c.size, settings, threads, &progress, buffer_size);
        const std::string how = std::string(c.what) + ", " + std::to_string(threads) +
                                " threads, buffer " + std::to_string(buffer_size);
        ASSERT_TRUE(outcome.status.ok()) << how;
        EXPECT_EQ(ToScanResult(outcome.counts, outcome.notes), expected) << how;
        // Every byte once, none of those read on or read twice to finish a
        // thread's last line.
        EXPECT_EQ(progress.load(), c.size) << how;
        EXPECT_EQ(outcome.read_to, c.read_to) << how;
      }
    }
    close(fd);
  }
}

}  // namespace
}  // namespace uritally::testing
