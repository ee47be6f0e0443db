// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of what a run holds and waits for: the memory of many
// compressed logs, the address space under a limit with many threads,
// streams that one writer feeds in turn, and a failure beside a stream
// whose writer has not finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

bool HaveCommand(const std::string& name) {
  return RunCommand({"sh", "-c", "command -v " + name}).status == 0;
}

// Writes a log of about `bytes` bytes with `uris` distinct URIs to `name`
// in `dir`; the text is dropped before the function returns, so that the
// memory of a child started later counts none of it.
std::string WriteLog(const ScratchDir& dir, const std::string& name, size_t bytes, int uris) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i) log += Line("/item/" + std::to_string(i % uris));
  return dir.Write(name, log);
}

// Runs uritally with URITALLY_THREADS set to `threads`, under `limit`
// (the arguments of a command that runs it, such as prlimit) when given.
RunResult RunThreads(const std::string& threads, const std::vector<std::string>& args,
                     const std::vector<std::string>& limit = {}) {
  std::vector<std::string> argv = {"env", "URITALLY_THREADS=" + threads};
  argv.insert(argv.end(), limit.begin(), limit.end());
  argv.push_back(URITALLY_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// A log's decoder is let go when the log ends, and decoders with a large
// window are not run side by side: ten links to one compressed log take
// little more memory than the log alone, with one thread or two. The
// windows of 16 MiB, which the log fills, are the smallest decoded alone.
// bzip2's decoders, of 3.7 MB, go side by side, one per thread: ten take
// little more than as many logs as there are threads, and ten kept would
// show.
TEST(Resources, ManyCompressedLogsTakeTheMemoryOfTheFewDecodedAtOnce) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers hold freed memory back";
  for (const char* command : {"zstd", "xz", "bzip2"}) {
    if (!HaveCommand(command)) GTEST_SKIP() << "needs " << command;
  }
  ScratchDir dir;
  const std::string large = WriteLog(dir, "large.log", 24 << 20, 20000);
  const std::string small = WriteLog(dir, "small.log", 4 << 20, 20000);
  struct Case {
    const char* name;
    const std::string& plain;
    const char* compress;
    bool side_by_side;
  } cases[] = {
      {"access.log.zst", large, "zstd -q -1 --long=24 -c", false},
      {"access.log.xz", large, "xz -T1 --lzma2=preset=0,dict=16MiB -c", false},
      {"access.log.bz2", small, "bzip2 -9 -c", true},
  };
  for (const Case& c : cases) {
    const std::string log = dir.path() + "/" + c.name;
    ASSERT_EQ(
        RunCommand({"sh", "-c", std::string(c.compress) + " '" + c.plain + "' > '" + log + "'"})
            .status,
        0);
    std::vector<std::string> all = Options(log);
    for (int i = 1; i < 10; ++i) {
      all.push_back(log + "." + std::to_string(i));
      ASSERT_EQ(link(log.c_str(), all.back().c_str()), 0);
    }
    for (const size_t threads : {1, 2}) {
      ASSERT_EQ(setenv("URITALLY_THREADS", std::to_string(threads).c_str(), 1), 0);
      const size_t at_once = c.side_by_side ? threads : 1;
      const std::vector<std::string> few(all.begin(), all.end() - (10 - at_once));
      const MeasuredRun one = RunUritallyMeasured(few);
      const MeasuredRun ten = RunUritallyMeasured(all);
      unsetenv("URITALLY_THREADS");
      ASSERT_EQ(one.result.status, 0) << c.name << one.result.err;
      ASSERT_EQ(ten.result.status, 0) << c.name << ten.result.err;
      EXPECT_LE(ten.peak_rss_kib * 2, one.peak_rss_kib * 3)
          << c.name << " with " << threads << " threads: " << at_once << " logs take "
          << one.peak_rss_kib << " KiB, ten " << ten.peak_rss_kib << " KiB";
    }
  }
}

// Under a limit on the address space that lets one thread make the run,
// any number of threads makes it with the same report: the tallies do not
// together reserve more than the limit leaves, and where it is tight fewer
// threads run.
TEST(Resources, AnAddressLimitThatOneThreadMeetsAnyNumberMeets) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  if (!HaveCommand("prlimit")) GTEST_SKIP() << "prlimit(1) is not installed";
  ScratchDir dir;
  const std::vector<std::string> args = Options(WriteLog(dir, "access.log", 24 << 20, 200000));
  const RunResult free_run = RunThreads("1", args);
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const std::string expected = WithoutRunTime(free_run.out);

  // The least address space, to 4 MiB, in which one thread makes the run.
  uint64_t fails = 8 << 20, passes = uint64_t{1} << 30;
  ASSERT_EQ(RunThreads("1", args, {"prlimit", "--as=" + std::to_string(passes)}).status, 0);
  while (passes - fails > (4 << 20)) {
    const uint64_t mid = (fails + passes) / 2;
    const RunResult r = RunThreads("1", args, {"prlimit", "--as=" + std::to_string(mid)});
    (r.status == 0 ? passes : fails) = mid;
  }
  for (uint64_t limit : {passes, uint64_t{1} << 30, uint64_t{8} << 30, uint64_t{64} << 30}) {
    for (const char* threads : {"8", "16"}) {
      const RunResult r = RunThreads(threads, args, {"prlimit", "--as=" + std::to_string(limit)});
      EXPECT_EQ(r.status, 0) << threads << " threads in " << limit << " bytes: " << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(WithoutRunTime(r.out) == expected) << threads << " threads in " << limit;
    }
  }
}

// Standard input and a FIFO fed by one writer in turn, through tee: each
// stream is read on a thread of its own, so that neither waits for the
// other to end, also with one thread to analyse.
TEST(Resources, StreamsFedInLockStepEndWithOneThread) {
  ScratchDir dir;
  // Several times what the two pipes hold, so that tee blocks on either.
  const std::string log = WriteLog(dir, "access.log", 8 << 20, 1000);
  const RunResult twice = RunThreads("1", [&] {
    std::vector<std::string> args = Options(log);
    args.push_back(log);
    return args;
  }());
  ASSERT_EQ(twice.status, 0) << twice.err;
  const std::string fifo = dir.path() + "/access.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string command = "cat '" + log + "' | tee '" + fifo +
                        "' | URITALLY_THREADS=1 timeout -s KILL 60 '" + URITALLY_BINARY + "'";
  std::vector<std::string> args = Options("-");
  args.push_back(fifo);
  for (const std::string& a : args) command += " '" + a + "'";
  const RunResult r = RunCommand({"sh", "-c", command});
  ASSERT_EQ(r.status, 0) << "a status of 137 is the bounded wait's end: " << r.err;
  EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(twice.out));
}

// A log that fails ends the run at once, also when a stream named before
// it (a FIFO, a terminal) is still open and nothing comes; every file that
// fails is told, in the order the logs were named in, whichever thread saw
// its failure first.
TEST(Resources, AFailureDoesNotWaitForAStreamStillOpen) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/access.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that stays and never writes.
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // gzip cut inside its deflate data, and a gzip header followed by no
  // valid deflate data: two faults a reader of gzip names apart.
  std::string gz = RunCommand({"gzip", "-c"}, Line("/a") + Line("/b") + Line("/c")).out;
  const std::string cut = dir.Write("cut.log.gz", gz.substr(0, gz.size() - 12));
  const std::string bad = dir.Write("bad.log.gz", gz.substr(0, 10) + std::string(64, '\xff'));
  const std::string cut_message = "读取日志文件失败：" + cut + "：gzip 数据不完整\n";
  const std::string bad_message = "读取日志文件失败：" + bad + "：gzip 数据损坏\n";
  struct Case {
    std::vector<std::string> logs;
    std::string message;
  } cases[] = {
      {{fifo, cut}, cut_message},
      {{cut, fifo}, cut_message},
      {{fifo, cut, bad}, cut_message + bad_message},
      {{fifo, bad, cut}, bad_message + cut_message},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "2"}) {
      std::vector<std::string> args = Options(c.logs[0]);
      args.insert(args.end(), c.logs.begin() + 1, c.logs.end());
      const RunResult r = RunThreads(threads, args, {"timeout", "-s", "KILL", "60"});
      EXPECT_EQ(r.status, 1) << threads << " threads, " << c.logs.size() << " logs from "
                             << c.logs[0] << "; 137 is the bounded wait's end";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.message) << threads << " threads";
    }
  }

  // A terminal on standard input, where nobody types: the run does not
  // wait for the end of its input. script(1) gives the run a terminal, and
  // reads what it passes on from the FIFO, which stays open.
  if (access("/usr/bin/script", X_OK) == 0) {
    const std::string command = "exec script -qfec \"timeout -s KILL 60 '" +
                                std::string(URITALLY_BINARY) +
                                "' -f - -start_time 1796054400 -end_time 1796140800"
                                " -time_position 3 -uri_position 6 '" +
                                cut + "'\" /dev/null < '" + fifo + "'";
    const RunResult r = RunCommand({"sh", "-c", command});
    EXPECT_EQ(r.status, 1) << "137 is the bounded wait's end: " << r.out;
    EXPECT_NE(r.out.find(cut_message.substr(0, cut_message.size() - 1)), std::string::npos)
        << r.out;
  }
  close(writer);
}

}  // namespace
}  // namespace uritally::testing
