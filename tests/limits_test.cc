// SPDX-License-Identifier: Apache-2.0
// Runs where memory or threads are scarce: the address space bounded with
// prlimit(1), and the number of processes bounded for an unprivileged user
// (root is exempt from that limit). Running out of memory ends a run with a
// message; a thread that cannot be started leaves its work to the others.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ranking.h"
#include "analysis/report.h"
#include "compress.h"
#include "reference_scan.h"
#include "report_matchers.h"
#include "run/progress.h"
#include "scan_helpers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// The limit on processes counts every process and thread of a user, and the
// tests run side by side: each test process takes a user id of its own that no
// account and no other process on the machine has.
uid_t UnsharedUid() { return 0x40000000u + static_cast<uid_t>(getpid()); }

// "内存不足" alone, or with the size asked for: "内存不足：无法分配 N 字节". (Not
// a std::regex: GCC 12 warns falsely inside <regex> in the sanitizer build.)
bool IsOutOfMemoryMessage(const std::string& err) {
  const std::string alone = "内存不足\n", prefix = "内存不足：无法分配 ", suffix = " 字节\n";
  if (err == alone) return true;
  if (err.size() <= prefix.size() + suffix.size() || err.rfind(prefix, 0) != 0 ||
      err.compare(err.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = err.substr(prefix.size(), err.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

RunResult RunLimited(const std::vector<std::string>& limit, const std::string& log) {
  std::vector<std::string> argv = limit;
  argv.push_back(URITALLY_BINARY);
  for (const std::string& a : Options(log)) argv.push_back(a);
  return RunCommand(argv);
}

bool CanChangeUser() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

// About 20 MiB with 70 000 URIs: enough for two scan threads and for the
// ranking's second thread.
std::string ManyUris() {
  std::string log;
  for (int i = 0; log.size() < (20u << 20); ++i) log += Line("/u" + std::to_string(i % 70000));
  return log;
}

TEST(Limits, MemoryThatCannotBeHadIsAMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit(1) is not installed";
  ScratchDir dir;
  const std::string line = Line("/" + std::string(60 << 20, 'a'));
  // The same line read by offset, and as a stream decompressed on one
  // thread and analysed on another.
  const std::string logs[] = {dir.Write("huge.log", line),
                              dir.Write("huge.log.gz", Compress(Format::kGzip, line, 1))};
  // The address space of a run that has a URI of 60 MiB to count.
  for (const std::string& huge : logs) {
    for (const char* as : {"--as=157286400", "--as=62914560"}) {
      RunResult r = RunLimited({"prlimit", as}, huge);
      EXPECT_EQ(r.status, 1) << huge << " " << as;
      EXPECT_EQ(r.out, "") << huge << " " << as;
      EXPECT_TRUE(IsOutOfMemoryMessage(r.err)) << huge << " " << as << ": " << r.err;
    }
  }

  // Too little room for a second thread's stack: one thread does it all.
  std::string log;
  for (int i = 0; log.size() < (25u << 20); ++i) log += Line("/u" + std::to_string(i % 500));
  const std::string path = dir.Write("access.log", log);
  RunResult free_run = RunUritally(Options(path));
  ASSERT_EQ(free_run.status, 0);
  RunResult r = RunLimited({"prlimit", "--as=13631488"}, path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(free_run.out));
}

TEST(Limits, MergeWithoutMemoryEndsAsUritallyDoes) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit(1) is not installed";
  ScratchDir dir;
  // A report whose one URI of 80 MiB cannot be held in 100 MB of address
  // space, together with the buffer that reads it.
  const std::string report = dir.Write(
      "huge.report", "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：1.5ms\n\n/" +
                         std::string(80 << 20, 'a') + " 1\n");
  RunResult r = RunCommand({"prlimit", "--as=100000000", URITALLY_MERGE_BINARY, report});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(IsOutOfMemoryMessage(r.err)) << r.err;
}

TEST(Limits, NoThreadToBeHad) {
  if (!CanChangeUser()) GTEST_SKIP() << "needs root and setpriv(1)";
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string many_log = ManyUris();
  const std::string many = dir.Write("many.log", many_log);
  const std::string many_gz = dir.Write("many.log.gz", Compress(Format::kGzip, many_log, 1));
  RunResult free_run = RunUritally(Options(many));
  ASSERT_EQ(free_run.status, 0);
  // The limit counts every process and thread of the user, this run's too.
  const std::string user = std::to_string(UnsharedUid());
  for (const char* nproc : {"--nproc=1", "--nproc=2"}) {
    std::vector<std::string> limit = {
        "prlimit", nproc, "setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"};
    if (kAddressSanitizer) {
      // The leak check at exit needs a thread of its own.
      limit.insert(limit.begin() + 2, {"env", "ASAN_OPTIONS=detect_leaks=0"});
    }
    // The file by offset, and as a stream whose reader analyses it when no
    // worker is to be had.
    for (const std::string& log : {many, many_gz}) {
      RunResult r = RunLimited(limit, log);
      EXPECT_EQ(r.status, 0) << nproc << " " << log << ": " << r.err;
      EXPECT_EQ(r.err, "") << nproc << " " << log;
      EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(free_run.out)) << nproc << " " << log;
    }
  }
}

// The threaded parts in a child process that may start at most `nproc` - 1
// threads: eight scan ranges, the ranking of a large tally and the progress
// line on a terminal. The child
// exits with 0 when both results are those of the unlimited runs.
TEST(Limits, ThreadedPartsWithFewerThreads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
  ScratchDir dir;
  std::string log;
  for (int i = 0; i < 40000; ++i) log += Line("/u" + std::to_string(i % 777));
  const std::string path = dir.Write("access.log", log);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ScanSettings settings{kDayStart, kDayEnd, 3, 6};
  const ScanResult scanned = ReferenceScan(log, settings);

  Counts large;
  for (int i = 0; i < 70000; ++i) large.Add(Counts::MakeKey("/r" + std::to_string(i * 7 % 70001)));
  const Ranking ranked = Rank(large, Executor(2));
  auto same_ranking = [&](const Ranking& got) {
    if (got.size() != ranked.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].Key != ranked[i].Key || got[i].Value != ranked[i].Value) return false;
    }
    return true;
  };

  const uid_t user = UnsharedUid();
  auto child = [&](rlim_t nproc) {
    const struct rlimit limit = {nproc, nproc};
    if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
        setresuid(user, user, user) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) {
      std::fprintf(stderr, "cannot become an unprivileged user with a process limit\n");
      _exit(2);
    }
    const ScanOutcome outcome = ScanFileInParallel(fd, log.size(), settings, 8);
    if (!outcome.status.ok() || !(ToScanResult(outcome.counts, outcome.notes) == scanned)) {
      std::fprintf(stderr, "the scan differs\n");
      _exit(3);
    }
    if (!same_ranking(Rank(large, Executor(2)))) {
      std::fprintf(stderr, "the ranking differs\n");
      _exit(4);
    }
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0) {
      int shown = open(ptsname(terminal), O_RDWR | O_NOCTTY);
      std::atomic<uint64_t> bytes{0};
      ProgressLine progress(shown, &bytes, 100);
      progress.Stop();
    }
    _exit(0);
  };
  for (rlim_t nproc : {1, 2, 3}) {
    EXPECT_EXIT(child(nproc), ::testing::ExitedWithCode(0), "")
        << "at most " << nproc << " processes";
  }
  close(fd);
}

}  // namespace
}  // namespace uritally::testing
