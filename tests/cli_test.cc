// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the command line: they run the built binary and
// compare standard output, standard error and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report_matchers.h"
#include "settings.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

const std::string kLine =
    "203.0.113.9 - - [01/Dec/2026:08:00:00 +0800] \"GET /a HTTP/1.1\" 200 5 \"-\" \"curl\"\n";
constexpr char kNoon[] = "1796054400";  // 2026-12-01 00:00:00 +0800

std::vector<std::string> Options(const std::string& path) {
  return {"-f",
          path,
          "-start_time",
          kNoon,
          "-end_time",
          "1796140800",
          "-time_position",
          "3",
          "-uri_position",
          "6"};
}

TEST(Cli, IncompleteCommandLinesPrintUsageWithTheReason) {
  ScratchDir dir;
  std::string log = dir.Write("a.log", kLine);
  const struct {
    std::vector<std::string> args;
    std::string reason;  // the lines before the usage text
  } cases[] = {
      {{}, "注意：缺少选项 -f、-start_time、-end_time、-time_position、-uri_position\n"},
      {{"-start_time", "1", "-end_time", "2", "-time_position", "3", "-uri_position", "6"},
       "注意：缺少选项 -f\n"},
      {{"-f", log, "-start_time", "1", "-end_time", "2", "-time_position", "0", "-uri_position",
        "6"},
       "注意：-time_position 为 0，与未给出相同\n"},
      {{"-f=", "-start_time", "1", "-end_time", "2", "-time_position", "3", "-uri_position", "6"},
       "注意：-f 为空，与未给出相同\n"},
      // Missing and zero at once; the last of a repeated option counts.
      {{"-f", log, "-start_time", "-0", "-end_time", "2", "-end_time", "0", "-uri_position", "6"},
       "注意：缺少选项 -time_position\n注意：-start_time、-end_time 为 0，与未给出相同\n"},
      // Options missing, and no option name among the logs.
      {{"-f", log, log, "start_time", "-"},
       "注意：缺少选项 -start_time、-end_time、-time_position、-uri_position\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunUritally(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.reason + UsageText());
  }
}

TEST(Cli, OptionsAfterTheLogsAreToldBeforeTheUsage) {
  ScratchDir dir;
  const std::string log = dir.Write("a.log", kLine);
  const std::string log1 = dir.Write("a.log.1", kLine);
  const std::string rest[] = {"-time_position", "3", "-uri_position", "6"};
  const std::string all_missing =
      "注意：缺少选项 -start_time、-end_time、-time_position、-uri_position\n";
  const struct {
    std::vector<std::string> args;
    std::string missing;       // the line that names the missing options
    std::string stop, option;  // where the options ended; the first option name after
  } cases[] = {
      // Parsing stops at the plain file name, so nothing is set.
      {{log, "-f", log, "-start_time", "1", "-end_time", "2"},
       "注意：缺少选项 -f、-start_time、-end_time、-time_position、-uri_position\n",
       log,
       "-f"},
      {{"-f", log, log1, "-start_time", "1", "-end_time", "2"}, all_missing, log1, "-start_time"},
      {{"-f", log, log1, "--start_time=1", "-end_time=2"}, all_missing, log1, "--start_time=1"},
      {{"-f", log, log1, "x", "--end_time", "2"}, all_missing, log1, "--end_time"},
      {{"-f", log, "-start_time", "1", "-", "-end_time=2"},
       "注意：缺少选项 -end_time、-time_position、-uri_position\n",
       "-",
       "-end_time=2"},
      // "--" ends the options itself.
      {{"-f", log, "--", "-start_time", "1"}, all_missing, "--", "-start_time"},
      // Shown escaped, on one line.
      {{"-f", log, "new\nline.log", "-end_time=\x1b[2J"},
       all_missing,
       "new\\nline.log",
       "-end_time=\\x1b[2J"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), std::begin(rest), std::end(rest));
    RunResult r = RunUritally(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.missing + "注意：选项的解析在“" + c.stop + "”处停止，其后的参数（包括“" +
                         c.option + "”）都被当作日志文件；选项应写在日志文件之前\n" + UsageText());
  }
}

TEST(Cli, OptionsAfterTheLogsAreToldWhenNoneIsMissing) {
  ScratchDir dir;
  const std::string log = dir.Write("a.log", kLine);
  const std::string log1 = dir.Write("a.log.1", kLine);
  const std::string stopped =
      "”处停止，其后的参数（包括“-uri_position”）都被当作日志文件；"
      "选项应写在日志文件之前\n";
  // A fix appended after the logs: its name and value are read as logs
  // that do not exist.
  std::vector<std::string> args = Options(log);
  args.insert(args.end(), {log1, "-uri_position", "7"});
  RunResult r = RunUritally(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "文件不存在\n");
  EXPECT_EQ(r.err,
            "注意：选项的解析在“" + log1 + stopped + "文件不存在：-uri_position\n文件不存在：7\n");

  // After "--", where the options ended is "--" itself.
  args = Options(log);
  args.insert(args.end(), {"--", "-uri_position"});
  r = RunUritally(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "文件不存在\n");
  EXPECT_EQ(r.err, "注意：选项的解析在“--" + stopped + "文件不存在：-uri_position\n");
}

TEST(Cli, ParserErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-f"}, "flag needs an argument: -f\n"},
      {{"-F", "x"}, "flag provided but not defined: -F\n"},
      {{"---f"}, "bad flag syntax: ---f\n"},
      {{"-start_time", "08"}, "invalid value \"08\" for flag -start_time: parse error\n"},
      {{"-end_time", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -end_time: value out of range\n"},
      {{"-h"}, ""},
      {{"--help", "-f", "x"}, ""},
  };
  for (const auto& c : cases) {
    RunResult r = RunUritally(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + UsageText());
  }
}

TEST(Cli, MissingLog) {
  ScratchDir dir;
  for (const std::string& path : {dir.path() + "/none.log", dir.path() + "/no/such/dir/x.log"}) {
    RunResult r = RunUritally(Options(path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "文件不存在\n");
    // Also where the terminal shows it when the report goes to a file.
    EXPECT_EQ(r.err, "文件不存在：" + path + "\n");
  }
}

TEST(Cli, LogThatCannotBeOpened) {
  ScratchDir dir;
  std::string file = dir.Write("file", kLine);
  // A file in place of a directory is no missing file but an open failure.
  RunResult r = RunUritally(Options(file + "/x.log"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "无法打开日志文件：" + file + "/x.log：Not a directory\n");

  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
    // Root opens anything: read as an unprivileged user instead.
    chmod(dir.path().c_str(), 0755);
    chmod(file.c_str(), 0600);
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     URITALLY_BINARY};
    for (const std::string& a : Options(file)) argv.push_back(a);
    r = RunCommand(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "无法打开日志文件：" + file + "：Permission denied\n");
  }
}

TEST(Cli, DirectoryIsAReadFailure) {
  ScratchDir dir;
  RunResult r = RunUritally(Options(dir.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "读取日志文件失败：" + dir.path() + "：Is a directory\n");
}

TEST(Cli, RelativePathAndStandardInput) {
  ScratchDir dir;
  std::string log = dir.Write("a.log", kLine + kLine);
  std::string relative = std::filesystem::relative(log).string();
  ASSERT_NE(relative[0], '/');
  for (const auto& [path, input] : {std::pair{relative, std::string()},
                                    std::pair{std::string("./") + relative + "/../a.log/..//" +
                                                  std::filesystem::path(log).filename().string(),
                                              std::string()},
                                    std::pair{std::string("-"), kLine + kLine}}) {
    RunResult r = RunUritally(Options(path), input);
    EXPECT_EQ(r.err, "") << path;
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n")) << path;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Cli, StandardInputIsReadFromWhereItStands) {
  // A script that has consumed the first line hands the rest over.
  ScratchDir dir;
  std::string log = dir.Write("a.log", "header line\n" + kLine + "short line\n");
  RunResult r =
      RunCommand({"sh", "-c",
                  "(read header; " + std::string(URITALLY_BINARY) + " -f - -start_time " + kNoon +
                      " -end_time 1796140800 -time_position 3 -uri_position 6) < " + log});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 1\n"));
  // The header, already read, is no short line, and lines count from where
  // the reading started.
  EXPECT_EQ(r.err, ShortLinesNote(1, 2));
}

TEST(Cli, StandardInputIsConsumed) {
  // What the run has read is gone for whoever reads standard input next:
  // a regular file read from its start by offset, or read on from where a
  // script left it.
  ScratchDir dir;
  const std::string run = std::string(URITALLY_BINARY) + " -f - -start_time " + kNoon +
                          " -end_time 1796140800 -time_position 3 -uri_position 6";
  const struct {
    std::string log, shell, listed;
  } cases[] = {
      {kLine + kLine, "{ " + run + "; cat; }", "/a 2\n"},
      {"header line\n" + kLine, "{ read header; " + run + "; cat; }", "/a 1\n"},
  };
  for (const auto& c : cases) {
    const std::string log = dir.Write("a.log", c.log);
    RunResult r = RunCommand({"sh", "-c", c.shell + " < " + log});
    EXPECT_EQ(r.status, 0) << c.shell;
    EXPECT_EQ(WithoutRunTime(r.out), Report(c.listed)) << c.shell;
    EXPECT_EQ(r.err, "") << c.shell;
  }
}

TEST(Cli, ChecksLetOddValuesThrough) {
  ScratchDir dir;
  std::string log = dir.Write("a.log", kLine);
  // A start after the end passes, and lists nothing.
  RunResult r = RunUritally({"-f", log, "-start_time", "1796140800", "-end_time", kNoon,
                             "-time_position", "3", "-uri_position", "6"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report(""));
  // A negative position passes too; it selects no field, so the line is skipped.
  r = RunUritally({"-f", log, "-start_time", kNoon, "-end_time", "1796140800", "-time_position",
                   "3", "-uri_position", "-1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report(""));
  EXPECT_EQ(r.err, ShortLinesNote(1, 1));
  // Repeats: the last value wins.
  r = RunUritally({"-f", "/nonexistent", "-f", log, "-start_time", kNoon, "-end_time", "1796140800",
                   "-time_position", "3", "-uri_position", "5", "-uri_position", "0x6"});
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 1\n"));
}

TEST(Cli, WriteFailures) {
  ScratchDir dir;
  std::string log = dir.Write("a.log", kLine);
  std::string command = std::string(URITALLY_BINARY) + " -f " + log + " -start_time " + kNoon +
                        " -end_time 1796140800 -time_position 3 -uri_position 6";
  RunResult r = RunCommand({"sh", "-c", command + " >/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "写入报告失败：No space left on device\n");

  r = RunCommand({"sh", "-c", command + " >&-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "写入报告失败：Bad file descriptor\n");

  // A reader that leaves early is no error worth a word: the run is killed
  // by SIGPIPE, as cat would be, or with SIGPIPE ignored ends with status 1.
  // The report is larger than a pipe holds, so that it meets the closed pipe.
  std::string big;
  for (int i = 0; i < 200000; ++i) {
    big += "203.0.113.9 - - [01/Dec/2026:08:00:00 +0800] \"GET /u" + std::to_string(i) +
           " HTTP/1.1\" 200 5\n";
  }
  std::string many = dir.Write("many.log", big);
  const struct {
    std::string launch;
    std::string status;
  } cases[] = {
      // This test runs with SIGPIPE ignored, which a shell cannot undo for
      // its children; env(1) can.
      {"env --default-signal=PIPE ", "141"},
      {"", "1"},
  };
  for (const auto& c : cases) {
    r = RunCommand({"sh", "-c",
                    "{ " + c.launch + URITALLY_BINARY + " -f " + many + " -start_time " + kNoon +
                        " -end_time 1796140800 -time_position 3 -uri_position 6; "
                        "echo \"status $?\" >&2; } | head -n 1"});
    EXPECT_EQ(r.status, 0) << c.launch;
    EXPECT_EQ(r.out, "程序作者：Tamsorel\n") << c.launch;
    EXPECT_EQ(r.err, "status " + c.status + "\n") << c.launch;
  }
}

}  // namespace
}  // namespace uritally::testing
