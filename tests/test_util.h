// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that run the built binary or need scratch files.
#ifndef URITALLY_TESTS_TEST_UTIL_H_
#define URITALLY_TESTS_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

// Whether the tests run under AddressSanitizer, and under any sanitizer
// (AddressSanitizer or ThreadSanitizer): both map shadow memory at start-up
// and hold more memory than the program itself does.
#if defined(__SANITIZE_ADDRESS__)
#define URITALLY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define URITALLY_TEST_ASAN 1
#endif
#endif
#if defined(URITALLY_TEST_ASAN) || defined(__SANITIZE_THREAD__)
#define URITALLY_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define URITALLY_TEST_SANITIZED 1
#endif
#endif

namespace uritally::testing {

#ifdef URITALLY_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#ifdef URITALLY_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

/// 1 December 2026 in China Standard Time, the day most test logs cover.
inline constexpr int64_t kDayStart = 1796054400;  // 01/Dec/2026:00:00:00 +0800
inline constexpr int64_t kDayEnd = kDayStart + 86399;

/// A line of the combined format: `uri` asked for at `stamp` (the text
/// between the brackets) by the user agent `agent`.
std::string Line(const std::string& uri, const std::string& stamp = "01/Dec/2026:08:00:00 +0800",
                 const std::string& agent = "curl/8.5.0");

/// The five options for the log at `path`: by default that day, and the
/// positions of the combined format.
std::vector<std::string> Options(const std::string& path, int64_t start = kDayStart,
                                 int64_t end = kDayEnd, int64_t time_position = 3,
                                 int64_t uri_position = 6);

struct RunResult {
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
  int status = -1;  ///< exit status, or 128 + signal number
};

/// Runs the built uritally with `args`, feeding `input` on standard input.
RunResult RunUritally(const std::vector<std::string>& args, const std::string& input = "");

/// Runs `argv` (argv[0] is looked up on PATH) the same way.
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

/// A run of the built uritally and the most memory its process held.
struct MeasuredRun {
  RunResult result;
  long peak_rss_kib = 0;  ///< the child's ru_maxrss as wait4 reports it, in KiB
};

/// Runs the built uritally with `args` and nothing on standard input, and
/// reports its peak resident set size. The kernel counts in the pages that
/// this process holds when the child starts (not its own peak before, which
/// is reset), so the figure is an upper bound, and a close one while the
/// caller itself holds little memory.
MeasuredRun RunUritallyMeasured(const std::vector<std::string>& args);

/// The bytes of the file at `path`; empty when it cannot be read.
std::string Slurp(const std::string& path);

/// A directory under the system's temporary folder, removed with its contents
/// when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  /// Writes `contents` to the file `name` inside the directory; returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

}  // namespace uritally::testing

#endif  // URITALLY_TESTS_TEST_UTIL_H_
