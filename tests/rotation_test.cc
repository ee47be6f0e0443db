// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of several logs in one run, as a rotation gives them:
// the log of -f and the logs named after the options, in any mix of
// formats, count as the sum of one run per log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// Runs uritally on `logs`: the first with -f, the others after the
// options, with URITALLY_THREADS set to `threads` unless it is empty.
RunResult RunOn(const std::vector<std::string>& logs, const std::string& input = "",
                const std::string& threads = "") {
  std::vector<std::string> argv = {"env"};
  if (!threads.empty()) argv.push_back("URITALLY_THREADS=" + threads);
  argv.push_back(URITALLY_BINARY);
  for (const std::string& arg : Options(logs[0])) argv.push_back(arg);
  argv.insert(argv.end(), logs.begin() + 1, logs.end());
  return RunCommand(argv, input);
}

// Lines of the day for `uris`, each ended by its line feed.
std::string Lines(const std::vector<std::string>& uris) {
  std::string text;
  for (const std::string& uri : uris) text += Line(uri);
  return text;
}

// The line of the day for `uri` without its line feed, as a log's last line
// may be.
std::string Unterminated(const std::string& uri) {
  std::string line = Line(uri);
  line.pop_back();
  return line;
}

// How a log of a case is laid down.
enum class Kind { kPlain, kGzip, kZstd, kXz, kBzip2, kMissing, kDirectory, kStandardInput };

struct LogSpec {
  std::string name;
  Kind kind;
  std::string contents;
};

// Lays the log down in `dir` and returns its path ("-" for standard input).
std::string LayDown(const ScratchDir& dir, const LogSpec& log) {
  const std::string path = dir.path() + "/" + log.name;
  switch (log.kind) {
    case Kind::kPlain:
      return dir.Write(log.name, log.contents);
    case Kind::kGzip:
      return dir.Write(log.name, Compress(Format::kGzip, log.contents, 6));
    case Kind::kZstd:
      return dir.Write(log.name, Compress(Format::kZstd, log.contents, 3));
    case Kind::kXz:
      return dir.Write(log.name, Compress(Format::kXz, log.contents, 6));
    case Kind::kBzip2:
      return dir.Write(log.name, Compress(Format::kBzip2, log.contents, 9));
    case Kind::kMissing:
      return path;
    case Kind::kDirectory:
      EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
      return path;
    case Kind::kStandardInput:
      return "-";
  }
  return path;
}

TEST(Rotation, CountsEveryLogOrFailsWithoutAReport) {
  const std::string a = Lines({"/a", "/b", "/a"});
  const std::string truncated_gzip = Compress(Format::kGzip, Lines({"/a", "/b", "/c"}), 6);
  struct Case {
    std::string what;
    std::vector<LogSpec> logs;
    std::string input;  // standard input
    int status;
    std::string out;  // $D stands for the scratch directory
    std::string err;
  };
  const Case cases[] = {
      {"every format",
       {{"access.log", Kind::kPlain, a},
        {"access.log.1.gz", Kind::kGzip, Lines({"/c"})},
        {"access.log.2.zst", Kind::kZstd, Lines({"/b", "/c"})},
        {"access.log.3.xz", Kind::kXz, Lines({"/c"})},
        {"access.log.4.bz2", Kind::kBzip2, Lines({"/d"})}},
       "",
       0,
       Report("/c 3\n/a 2\n/b 2\n/d 1\n"),
       ""},
      {"the same log twice counts twice",
       {{"access.log", Kind::kPlain, a}, {"access.log", Kind::kPlain, a}},
       "",
       0,
       Report("/a 4\n/b 2\n"),
       ""},
      {"a last line without its line feed stays in its log",
       {{"a.log", Kind::kPlain, Lines({"/a"}) + Unterminated("/a")},
        {"b.log", Kind::kPlain, Lines({"/b"})}},
       "",
       0,
       Report("/a 2\n/b 1\n"),
       ""},
      {"the same across formats",
       {{"a.gz", Kind::kGzip, Unterminated("/a")}, {"b.zst", Kind::kZstd, Unterminated("/b")}},
       "",
       0,
       Report("/a 1\n/b 1\n"),
       ""},
      {"empty logs add nothing",
       {{"empty.log", Kind::kPlain, ""},
        {"access.log", Kind::kPlain, a},
        {"empty.gz", Kind::kGzip, ""}},
       "",
       0,
       Report("/a 2\n/b 1\n"),
       ""},
      {"standard input among files",
       {{"a.log", Kind::kPlain, a}, {"-", Kind::kStandardInput, ""}, {"c.xz", Kind::kXz, a}},
       Lines({"/e"}),
       0,
       Report("/a 4\n/b 2\n/e 1\n"),
       ""},
      {"compressed standard input among files",
       {{"-", Kind::kStandardInput, ""}, {"a.log", Kind::kPlain, a}},
       Compress(Format::kZstd, Lines({"/e"}), 3),
       0,
       Report("/a 2\n/b 1\n/e 1\n"),
       ""},
      {"standard input twice",
       {{"a.log", Kind::kPlain, a},
        {"-", Kind::kStandardInput, ""},
        {"-", Kind::kStandardInput, ""}},
       a,
       2,
       "",
       "标准输入（-）只能作为一个日志文件读取一次\n"},
      {"missing logs are each named",
       {{"a.log", Kind::kPlain, a},
        {"gone.1", Kind::kMissing, ""},
        {"b.gz", Kind::kGzip, a},
        {"gone/2.gz", Kind::kMissing, ""}},
       "",
       1,
       "文件不存在\n",
       "文件不存在：$D/gone.1\n文件不存在：$D/gone/2.gz\n"},
      {"a directory among them",
       {{"a.log", Kind::kPlain, a}, {"logs", Kind::kDirectory, ""}, {"b.log", Kind::kPlain, a}},
       "",
       1,
       "",
       "读取日志文件失败：$D/logs：Is a directory\n"},
      {"damaged gzip as the last log",
       {{"a.log", Kind::kPlain, a},
        {"b.zst", Kind::kZstd, a},
        {"c.gz", Kind::kPlain, truncated_gzip.substr(0, truncated_gzip.size() - 12)}},
       "",
       1,
       "",
       "读取日志文件失败：$D/c.gz：gzip 数据不完整\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> paths;
    for (const LogSpec& log : c.logs) paths.push_back(LayDown(dir, log));
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir.path());
      return text;
    };
    for (const std::string threads : {"1", "2", "3", "4"}) {
      RunResult r = RunOn(paths, c.input, threads);
      EXPECT_EQ(r.status, c.status) << threads << " threads";
      EXPECT_EQ(WithoutRunTime(r.out), fill(c.out)) << threads << " threads";
      EXPECT_EQ(r.err, fill(c.err)) << threads << " threads";
    }
  }
}

// `note`, a note as one log gives it, with its first example in the log
// named `log`.
std::string NamingLog(std::string note, const std::string& log) {
  const std::string marker = "首例：";
  return note.insert(note.find(marker) + marker.size(), log + " ");
}

TEST(Rotation, NotesNameTheLogAsNamed) {
  ScratchDir dir;
  const std::string bad_time = Line("/t", "yesterday +0800");
  dir.Write("access.log", Lines({"/a", "/b"}));
  dir.Write("access.log.1.gz",
            Compress(Format::kGzip, Lines({"/a"}) + bad_time + "short\n" + bad_time, 6));
  dir.Write("access.log.2", "short\n" + Lines({"/a"}) + "short");
  for (const std::string threads : {"1", "2", "3", "4"}) {
    // Runs uritally in the scratch directory, -f `log` and `rest` after the
    // options.
    auto run = [&](const std::string& log, const std::string& rest) {
      std::string command =
          "cd '" + dir.path() + "' && URITALLY_THREADS=" + threads + " '" + URITALLY_BINARY + "'";
      for (const std::string& arg : Options(log)) command += " '" + arg + "'";
      return RunCommand({"sh", "-c", command + " " + rest});
    };
    RunResult r = run("access.log", "-- access.log.1.gz ./access.log.2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 3\n/b 1\n"));
    EXPECT_EQ(r.err, NamingLog(ShortLinesNote(3, 3), "access.log.1.gz") +
                         NamingLog(BadTimesNote(2, 2), "access.log.1.gz"));
    // With one log the notes stay as they were.
    r = run("./access.log.2", "");
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 1\n"));
    EXPECT_EQ(r.err, ShortLinesNote(2, 1));
  }
}

// Compressed logs whose lines are longer than the chunks a stream is cut
// into, read side by side: each such line is reduced whole, and the notes
// name the log and line of the first example at every thread count.
TEST(Rotation, LongLinesInSeveralCompressedLogsAtOnce) {
  ScratchDir dir;
  const std::string agent(1500 * 1024, 'a');  // three of a stream's chunks
  const std::string long_line = Line("/long", "01/Dec/2026:08:00:00 +0800", agent);
  const std::string long_bad_time = Line("/t", "yesterday +0800", agent);
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    std::string log = long_line + Lines({"/" + std::to_string(i)}) + long_line;
    // The third log holds the first line without its fields, on its line
    // 4; the fifth the first bad timestamp, on its line 2.
    if (i == 2) log += "short\n" + long_line;
    if (i == 4) log = long_line + long_bad_time + log;
    if (i >= 2) log += "short\n";
    const std::string name = "access.log." + std::to_string(i + 1) + (i % 2 == 0 ? ".gz" : ".zst");
    paths.push_back(dir.Write(name, Compress(i % 2 == 0 ? Format::kGzip : Format::kZstd, log, 1)));
  }
  const std::string report = Report("/long 14\n/0 1\n/1 1\n/2 1\n/3 1\n/4 1\n/5 1\n");
  for (const std::string threads : {"1", "2", "3", "4"}) {
    RunResult r = RunOn(paths, "", threads);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WithoutRunTime(r.out), report) << threads << " threads";
    EXPECT_EQ(r.err,
              NamingLog(ShortLinesNote(5, 4), paths[2]) + NamingLog(BadTimesNote(1, 2), paths[4]))
        << threads << " threads";
  }
}

// A log of `lines` requests: most in the window, some outside it, some
// without the fields, some with a timestamp that does not parse.
std::string RandomLog(std::mt19937_64& rng, int lines) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const std::string uri = "/p/" + std::to_string(rng() % 23);
    switch (rng() % 10) {
      case 0:
        log += Line(uri, "30/Nov/2026:23:59:59 +0800");  // before the window
        break;
      case 1:
        log += "short line\n";
        break;
      case 2:
        log += "\n";
        break;
      default:
        log += Line(uri, "01/Dec/2026:" + std::to_string(10 + rng() % 10) + ":00:00 +0800");
    }
  }
  return log;
}

TEST(Rotation, PartsCountAsTheWhole) {
  std::mt19937_64 rng(20);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    std::string log = RandomLog(rng, static_cast<int>(rng() % 4000));
    if (!log.empty() && rng() % 2 == 0) log.pop_back();  // the last part ends without its line feed
    const std::string whole_path = dir.Write("whole.log", log);

    // Cuts after random line feeds, into 1 to 10 parts: often more logs
    // than threads.
    const size_t parts = 1 + rng() % 10;
    std::vector<size_t> cuts = {0};
    for (size_t i = 1; i < parts; ++i) {
      size_t at = log.find('\n', rng() % (log.size() + 1));
      cuts.push_back(at == std::string::npos ? log.size() : at + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(log.size());

    std::vector<std::string> paths;
    std::vector<std::string> reports;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::string part = log.substr(cuts[i], cuts[i + 1] - cuts[i]);
      const size_t form = rng() % 5;
      const std::string name = "access.log." + std::to_string(i);
      paths.push_back(form == 4 ? dir.Write(name, part)
                                : dir.Write(name, Compress(kFormats[form], part, 1)));
      reports.push_back(dir.Write(name + ".txt", RunOn({paths.back()}).out));
    }

    const std::string whole = WithoutRunTime(RunOn({whole_path}).out);
    for (const std::string threads : {"1", "2", "3", "4"}) {
      RunResult r = RunOn(paths, "", threads);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WithoutRunTime(r.out), whole) << threads << " threads, " << parts << " parts";
    }
    std::vector<std::string> merge = {URITALLY_MERGE_BINARY};
    merge.insert(merge.end(), reports.begin(), reports.end());
    EXPECT_EQ(WithoutRunTime(RunCommand(merge).out), whole);
  }
}

// Logs large enough that each is scanned by several threads at once.
TEST(Rotation, LargeLogsScannedInParallelCountAsTheWhole) {
  std::mt19937_64 rng(7);
  ScratchDir dir;
  const std::string log = RandomLog(rng, 500000);  // about 35 MiB, over 16 MiB a part
  const size_t cut = log.find('\n', log.size() / 2) + 1;
  const std::string whole = dir.Write("whole.log", log);
  const std::string first = dir.Write("access.log.1", log.substr(0, cut));
  const std::string second = dir.Write("access.log", log.substr(cut));
  const std::string expected = WithoutRunTime(RunOn({whole}, "", "1").out);
  RunResult r = RunOn({first, second}, "", "4");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WithoutRunTime(r.out), expected);
}

// A log that grows after the logs were opened, while an earlier one is
// read, counts what it held when it was opened, as a single log does.
TEST(Rotation, GrowingLogIsReadToItsSizeAtTheStart) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/access.log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string growing = dir.Write("access.log", Lines({"/g", "/g"}));
  std::string stream;
  for (int i = 0; i < 2000; ++i) stream += Line("/f");  // more than a pipe holds
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    // The write ends only once the run has begun to read the FIFO, and so
    // after every log was opened and measured.
    out << stream << std::flush;
    std::ofstream(growing, std::ios::binary | std::ios::app) << Lines({"/late", "/late"});
  });
  RunResult r = RunOn({fifo, growing});
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WithoutRunTime(r.out), Report("/f 2000\n/g 2\n"));
}

// A log that fails ends the run at once, though a FIFO after it has a
// writer that never writes: the FIFO is given up, not waited for.
TEST(Rotation, FailureDoesNotWaitForAStreamAfterIt) {
  ScratchDir dir;
  const std::string gzip = Compress(Format::kGzip, Lines({"/a", "/b"}), 6);
  const std::string damaged = dir.Write("a.gz", gzip.substr(0, gzip.size() - 12));
  const std::string fifo = dir.path() + "/b.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* threads : {"2", "3"}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> done{false};
    bool writer_gave_up = false;
    std::thread writer([&] {
      // Holds the FIFO open without writing until the run has ended, or
      // for at most 30 s, so that a run that waits still ends.
      std::ofstream out(fifo, std::ios::binary);
      for (int i = 0; i < 3000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      writer_gave_up = !done;
    });
    RunResult r = RunOn({damaged, fifo}, "", threads);
    done = true;
    writer.join();
    EXPECT_FALSE(writer_gave_up) << "the run waited for the FIFO's writer";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "读取日志文件失败：" + damaged + "：gzip 数据不完整\n");
  }
}

}  // namespace
}  // namespace uritally::testing
