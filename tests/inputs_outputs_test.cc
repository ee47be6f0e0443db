// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of both programs on what the shell hands them: standard
// descriptors closed and named, an output that is one of the inputs, one
// stream under two names, FIFOs fed in turn, names that need escaping, logs
// that cannot be opened or read, and a reader of the notes that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs `script` with bash in `dir`, where $U is uritally, $M uritally-merge
// and $O the options of the day's window and the combined format's
// positions, without -f.
RunResult Shell(const ScratchDir& dir, const std::string& script) {
  const std::vector<std::string> options = Options("x");
  std::string o;
  for (size_t i = 2; i < options.size(); ++i) o += " " + options[i];
  return RunCommand({"bash", "-c",
                     "cd " + Quoted(dir.path()) + " && U=" + Quoted(URITALLY_BINARY) + " M=" +
                         Quoted(URITALLY_MERGE_BINARY) + " O='" + o + "' && {\n" + script + "\n}"});
}

// Three requests of /a and one of /b, and a line without a URI.
const std::string kLog = Line("/a") + Line("/b") + Line("/a") + "short\n" + Line("/a");
const std::string kListed = "/a 3\n/b 1\n";

struct Case {
  std::string script;
  int status;
  std::string out;  // with the run time replaced
  std::string err;
};

void ExpectRuns(const ScratchDir& dir, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const RunResult r = Shell(dir, c.script);
    EXPECT_EQ(r.status, c.status) << c.script;
    EXPECT_EQ(WithoutRunTime(r.out), c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
  }
}

TEST(InputsOutputs, ClosedStandardInputIsNeverAnotherFile) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  dir.Write("r.txt", RunUritally(Options(dir.path() + "/a.log")).out);
  RunCommand({"gzip", "-k", dir.path() + "/a.log"});
  const std::string closed = "读取日志文件失败：标准输入：Bad file descriptor\n";
  ExpectRuns(dir, {
                      // The log opened first would otherwise take descriptor 0
                      // and be read a second time as standard input.
                      {"$U $O -f a.log - <&-", 1, "", closed},
                      {"$U $O -f a.log.gz - <&-", 1, "", closed},
                      {"$U $O -f a.log a.log.gz - <&-", 1, "", closed},
                      // Closed standard output still fails the report, whatever
                      // the logs opened meanwhile.
                      {"$U $O -f a.log a.log.gz >&-", 1, "", "写入报告失败：Bad file descriptor\n"},
                      {"$M r.txt - <&-", 1, "", "读取报告失败：标准输入：Bad file descriptor\n"},
                      {"$M r.txt >&-", 1, "", "写入报告失败：Bad file descriptor\n"},
                  });
}

TEST(InputsOutputs, AnOutputThatIsAnInputIsRefusedUntouched) {
  ScratchDir dir;
  const std::string log = dir.Write("self.log", kLog);
  dir.Write("other.log", kLog);
  const std::string report = RunUritally(Options(log)).out;
  const std::string saved = dir.Write("r.txt", report);
  ASSERT_EQ(link(log.c_str(), (dir.path() + "/hard.log").c_str()), 0);
  const std::string log_refused = "输出文件就是日志文件：";
  const std::string report_refused = "输出文件就是报告文件：";
  struct Refusal {
    std::string script;
    std::string err;
    std::string file;  // the input written to
    std::string was;
  };
  std::vector<Refusal> cases = {
      {"$U $O -f self.log 1<>self.log", log_refused + "self.log\n", log, kLog},
      {"$U $O -f self.log >>self.log", log_refused + "self.log\n", log, kLog},
      {"$U $O -f other.log hard.log >>self.log", log_refused + "hard.log\n", log, kLog},
      {"$U $O -f - <self.log >>self.log", log_refused + "标准输入\n", log, kLog},
      {"$M r.txt >>r.txt", report_refused + "r.txt\n", saved, report},
      {"$M <r.txt 1<>r.txt", report_refused + "标准输入\n", saved, report},
  };
  // With a failed write, the log would be cut to nothing. The sanitizers'
  // runtimes write a file of their own before main, which no file size
  // limit of 0 lets through.
  if (!kSanitized) {
    cases.push_back(
        {"ulimit -f 0; $U $O -f self.log 1<>self.log", log_refused + "self.log\n", log, kLog});
  }
  for (const Refusal& c : cases) {
    const RunResult r = Shell(dir, c.script);
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_EQ(r.out, "") << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(Slurp(c.file), c.was) << c.script;
  }
}

TEST(InputsOutputs, OneStreamNamedTwiceIsRefused) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  dir.Write("r.txt", RunUritally(Options(dir.path() + "/a.log")).out);
  ASSERT_EQ(Shell(dir, "mkfifo g").status, 0);
  const std::string twice = " 是同一个流，只能作为一个日志文件读取一次\n";
  ExpectRuns(dir, {
                      {"cat a.log 2>/dev/null | $U $O -f - /dev/stdin", 2, "",
                       "标准输入 和 /dev/stdin" + twice},
                      {"cat a.log 2>/dev/null | $U $O -f /dev/stdin a.log /dev/fd/0", 2, "",
                       "/dev/stdin 和 /dev/fd/0" + twice},
                      {"cat a.log >g 2>/dev/null & timeout 10 $U $O -f g g; s=$?; : <>g; exit $s",
                       2, "", "g 和 g" + twice},
                      {"cat r.txt 2>/dev/null | $M - /dev/stdin", 2, "",
                       "标准输入 和 /dev/stdin 是同一个流，只能作为一个报告文件读取一次\n"},
                      {"$M - - <r.txt", 2, "", "标准输入（-）只能作为一个报告文件读取一次\n"},
                      // A regular file is read whole under each of its names.
                      {"$U $O -f a.log a.log - /dev/stdin <a.log", 0, Report("/a 12\n/b 4\n"),
                       "注意：4 行字段数不足，未计入统计（首例：a.log 第 4 行）\n"},
                  });
}

TEST(InputsOutputs, OneTerminalNamedTwiceIsRefused) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  ScratchDir dir;
  // script(1) gives the run a terminal on every standard descriptor; left
  // to read it, the run would wait for the user to type.
  const RunResult r =
      Shell(dir, "script -qfec \"timeout 10 $U $O -f - /dev/stdin\" /dev/null </dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "标准输入 和 /dev/stdin 是同一个流，只能作为一个日志文件读取一次\r\n");
}

// FIFOs fed in turn by one writer, as a rotation streamed through them is:
// opening one waits for no writer, so each is read however the writer
// orders them, with a first log far larger than a pipe holds.
TEST(InputsOutputs, FifosFedInTurnAreReadInEitherOrder) {
  ScratchDir dir;
  constexpr int kCopies = 8000;  // about 4 MiB
  std::string big;
  for (int i = 0; i < kCopies; ++i) big += kLog;
  dir.Write("big.log", big);
  dir.Write("a.log", kLog);
  const std::string out = Report("/a " + std::to_string(3 * kCopies + 3) + "\n/b " +
                                 std::to_string(kCopies + 1) + "\n");
  const std::string err =
      "注意：" + std::to_string(kCopies + 1) + " 行字段数不足，未计入统计（首例：fa 第 4 行）\n";
  for (const char* threads : {"1", "2"}) {
    const std::string run =
        std::string("URITALLY_THREADS=") + threads + " timeout 20 $U $O -f fa fb";
    ExpectRuns(dir, {
                        {"rm -f fa fb; mkfifo fa fb; { cat big.log >fa; cat a.log >fb; } & " + run,
                         0, out, err},
                        {"rm -f fa fb; mkfifo fa fb; { cat a.log >fb; cat big.log >fa; } & " + run,
                         0, out, err},
                    });
  }
}

// A log that is the run's own standard output or standard error, by any
// name and whatever it is (a pipe, a terminal), is refused before anything
// is read: read, it would wait forever for what the run has yet to write.
// The official nginx image links its access.log to /dev/stdout. A device
// that gives back nothing written to it is no such log.
TEST(InputsOutputs, TheRunsOwnOutputIsNeverALog) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  dir.Write("r.txt", RunUritally(Options(dir.path() + "/a.log")).out);
  ASSERT_EQ(Shell(dir, "ln -s /dev/stdout access.log && ln -s /dev/stderr error.log").status, 0);
  const std::string refused = "输出文件就是日志文件：";
  const std::string pipe = "set -o pipefail; timeout 10 ";
  ExpectRuns(dir,
             {
                 {pipe + "$U $O -f access.log | cat", 1, "", refused + "access.log\n"},
                 {pipe + "$U $O -f a.log access.log | head", 1, "", refused + "access.log\n"},
                 {pipe + "$U $O -f /dev/stdout | cat", 1, "", refused + "/dev/stdout\n"},
                 {pipe + "$U $O -f /proc/self/fd/1 | cat", 1, "", refused + "/proc/self/fd/1\n"},
                 {pipe + "$U $O -f /dev/stderr 2>&1 | cat", 1, refused + "/dev/stderr\n", ""},
                 {pipe + "$U $O -f error.log 2>&1 | cat", 1, refused + "error.log\n", ""},
                 {pipe + "$M /dev/stdout | cat", 1, "", "输出文件就是报告文件：/dev/stdout\n"},
                 {"$U $O -f a.log /dev/null >/dev/null 2>/dev/null", 0, "", ""},
             });
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  // A terminal on every standard descriptor: the run would wait for the
  // user to type. Standard input named "-" is still read as typed.
  for (const char* name : {"/dev/stdout", "/dev/tty", "access.log"}) {
    const RunResult r = Shell(
        dir, std::string("script -qfec \"timeout 10 $U $O -f ") + name + "\" /dev/null </dev/null");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, refused + name + "\r\n");
  }
  const RunResult tty_twice =
      Shell(dir, "script -qfec \"timeout 10 $U $O -f - /dev/tty\" /dev/null </dev/null");
  EXPECT_EQ(tty_twice.status, 2);
  EXPECT_EQ(tty_twice.out, "标准输入 和 /dev/tty 是同一个流，只能作为一个日志文件读取一次\r\n");
}

// A name that leads to a standard descriptor the shell closed opens the
// placeholder that keeps the descriptor taken: it is refused as "-" is,
// by its name, beside a real log too, by both programs.
TEST(InputsOutputs, ANameOfAClosedDescriptorIsRefused) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  dir.Write("r.txt", RunUritally(Options(dir.path() + "/a.log")).out);
  const std::string closed = "：Bad file descriptor\n";
  ExpectRuns(
      dir,
      {
          {"$U $O -f /dev/stdin <&-", 1, "", "读取日志文件失败：/dev/stdin" + closed},
          {"$U $O -f /dev/fd/0 <&-", 1, "", "读取日志文件失败：/dev/fd/0" + closed},
          {"$U $O -f /proc/self/fd/0 <&-", 1, "", "读取日志文件失败：/proc/self/fd/0" + closed},
          {"$U $O -f a.log /dev/stdin <&-", 1, "", "读取日志文件失败：/dev/stdin" + closed},
          {"$U $O -f a.log /dev/stderr 2>&- || echo status $?", 0, "status 1\n", ""},
          {"$M r.txt /dev/stdin <&-", 1, "", "读取报告失败：/dev/stdin" + closed},
          {"$M /proc/self/fd/0 <&-", 1, "", "读取报告失败：/proc/self/fd/0" + closed},
      });
}

// Every log that cannot be read is told, in the order named, each on a line
// of its own, whether its failure is found on opening or on reading; then
// no report. The logs after a failure are read on to tell theirs.
TEST(InputsOutputs, EveryFailingLogIsTold) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  ASSERT_EQ(Shell(dir,
                  "mkdir d && seq 1 3000 | sed 's/^/x /' | cat a.log - | gzip -c >a.gz && "
                  "head -c 200 a.gz >cut1.gz && cp cut1.gz cut2.gz")
                .status,
            0);
  const std::string cut = "：gzip 数据不完整\n";
  ExpectRuns(dir, {
                      {"$U $O -f cut1.gz cut2.gz", 1, "",
                       "读取日志文件失败：cut1.gz" + cut + "读取日志文件失败：cut2.gz" + cut},
                      {"$U $O -f cut1.gz a.log d a.gz cut2.gz", 1, "",
                       "读取日志文件失败：cut1.gz" + cut + "读取日志文件失败：d：Is a directory\n" +
                           "读取日志文件失败：cut2.gz" + cut},
                      {"URITALLY_THREADS=1 $U $O -f d cut2.gz", 1, "",
                       "读取日志文件失败：d：Is a directory\n读取日志文件失败：cut2.gz" + cut},
                  });
}

TEST(InputsOutputs, NamesAndValuesAreShownEscapedAsGiven) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  dir.Write("new\nline\x1b[31m\xff.log", kLog);
  ASSERT_EQ(Shell(dir, "mkdir dir").status, 0);
  const std::string shown = "new\\nline\\x1b[31m\\xff.log";
  ExpectRuns(
      dir, {
               {"$U $O -f a.log $'new\\nline\\e[31m\\xff.log'", 0, Report("/a 6\n/b 2\n"),
                "注意：2 行字段数不足，未计入统计（首例：a.log 第 4 行）\n"},
               {"$U $O -f $'new\\nline\\e[31m\\xff.log' a.log", 0, Report("/a 6\n/b 2\n"),
                "注意：2 行字段数不足，未计入统计（首例：" + shown + " 第 4 行）\n"},
               {"$U $O -f a.log $'d\\nir'", 1, "文件不存在\n", "文件不存在：d\\nir\n"},
               // A log that cannot be read is named as given, not made absolute.
               {"$U $O -f dir", 1, "", "读取日志文件失败：dir：Is a directory\n"},
               {"$U $O -f ./dir/../dir", 1, "", "读取日志文件失败：./dir/../dir：Is a directory\n"},
               {"URITALLY_THREADS=$'2\\n' $U $O -f a.log", 2, "",
                "URITALLY_THREADS 的值无效：“2\\n”（应为正整数）\n"},
               {"URITALLY_THREADS=$'2\\n' $M a.log", 2, "",
                "URITALLY_THREADS 的值无效：“2\\n”（应为正整数）\n"},
               {"$M $'no\\nne.txt'", 1, "",
                "无法打开报告文件：no\\nne.txt：No such file or directory\n"},
               {"printf 'we\\033[1mb\\tjunk\\n' | $M", 1, "",
                "读取报告失败：标准输入：we\\x1b[1mb：第 1 "
                "行：不是报告的开头，应为“程序作者：Tamsorel”\n"},
               {"$M $'new\\nline\\e[31m\\xff.log'", 1, "",
                "读取报告失败：" + shown +
                    "：第 1 份报告，第 1 行：不是报告的开头，应为“程序作者：Tamsorel”\n"},
           });
}

TEST(InputsOutputs, EveryLogThatCannotBeOpenedIsTold) {
  ScratchDir dir;
  dir.Write("a.log", kLog);
  ASSERT_EQ(Shell(dir, "mkdir d1 d2 && touch f").status, 0);
  ExpectRuns(dir, {
                      {"$U $O -f d1 none.log", 1, "文件不存在\n",
                       "读取日志文件失败：d1：Is a directory\n文件不存在：none.log\n"},
                      {"$U $O -f d1 a.log f/x d2", 1, "",
                       "读取日志文件失败：d1：Is a directory\n"
                       "无法打开日志文件：f/x：Not a directory\n"
                       "读取日志文件失败：d2：Is a directory\n"},
                  });
}

// Runs uritally with `args`, its report going to the file `out` and its
// standard error to a pipe that nothing reads from.
RunResult RunWithNotesUnread(const std::vector<std::string>& args, const std::string& out) {
  int p[2];
  if (pipe(p) != 0) return {};
  close(p[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(p[1], STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(URITALLY_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  int wstatus = 0;
  RunResult r;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  r.out = Slurp(out);
  return r;
}

TEST(InputsOutputs, NotesToAReaderThatLeftLeaveTheReportsStatus) {
  ScratchDir dir;
  const std::string log = dir.Write("a.log", kLog);
  const RunResult r = RunWithNotesUnread(Options(log), dir.path() + "/out.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report(kListed));
}

}  // namespace
}  // namespace uritally::testing
