// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the number of threads: URITALLY_THREADS and the CPUs
// that the process may use decide how many threads a run starts, and the
// report does not depend on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cpu_count.h"
#include "report_matchers.h"
#include "test_util.h"

extern char** environ;

namespace uritally::testing {
namespace {

// A sanitizer's runtime may run a thread of its own beside the program's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

// A log of `lines` requests spread over seven URIs, and its report's list.
std::string MakeLog(int lines, std::string* report_lines) {
  std::string log;
  std::map<std::string, int> counts;
  for (int i = 0; i < lines; ++i) {
    const std::string uri = "/page/" + std::to_string(i % 7 * i % 11);
    ++counts[uri];
    log += "198.51.100.7 - - [01/Dec/2026:10:00:00 +0800] \"GET " + uri +
           " HTTP/1.1\" 200 612 \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
  }
  std::multimap<int, std::string, std::greater<>> ranked;
  for (const auto& [uri, n] : counts) ranked.emplace(n, uri);
  report_lines->clear();
  for (const auto& [n, uri] : ranked) *report_lines += uri + " " + std::to_string(n) + "\n";
  return log;
}

// The threads of process `pid`.
int TaskCount(pid_t pid) {
  int tasks = 0;
  for ([[maybe_unused]] const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ++tasks;
  }
  return tasks;
}

struct ThreadedRun {
  int tasks = 0;  // the process's threads while it was reading
  RunResult result;
};

// Runs `command` (ending in uritally's arguments) with a FIFO as its log,
// writes `log` into the FIFO and, while the run still waits for the rest,
// counts its threads. Writing more than a pipe holds means the reading has
// begun, and so every thread of the run has been started.
ThreadedRun RunOnFifo(std::vector<std::string> command, const std::string& log) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/access.log";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& arg : Options(fifo)) command.push_back(arg);
  const std::string out_path = dir.path() + "/out";
  const std::string err_path = dir.path() + "/err";
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out);
  close(err);
  ThreadedRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << command[0] << ": " << std::strerror(rc);
    return run;
  }

  // Opening without blocking fails until the run opens its end; a run that
  // ends first, or never opens it, fails the test rather than hangs it.
  int fd = -1;
  int wstatus = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fd < 0 && !ended && std::chrono::steady_clock::now() < deadline) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      ended = waitpid(pid, &wstatus, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (fd >= 0) {
    EXPECT_EQ(fcntl(fd, F_SETFL, 0), 0);
    const size_t half = log.size() / 2;
    EXPECT_EQ(write(fd, log.data(), half), static_cast<ssize_t>(half));
    run.tasks = TaskCount(pid);
    EXPECT_EQ(write(fd, log.data() + half, log.size() - half),
              static_cast<ssize_t>(log.size() - half));
    close(fd);
  } else if (!ended) {
    ADD_FAILURE() << "the run never opened its log";
    kill(pid, SIGKILL);
  }
  if (!ended) {
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  run.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::ostringstream out_text, err_text;
  out_text << std::ifstream(out_path).rdbuf();
  err_text << std::ifstream(err_path).rdbuf();
  run.result.out = out_text.str();
  run.result.err = err_text.str();
  return run;
}

// The first CPU that this process may run on.
std::string FirstCpu() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) return std::to_string(cpu);
    }
  }
  return "0";
}

TEST(Threads, FollowTheAffinityMaskAndTheVariable) {
  std::string lines;
  // More than a pipe holds in each half, so that the first write returns
  // only once the run is reading.
  const std::string log = MakeLog(60000, &lines);
  ASSERT_GT(log.size() / 2, size_t{2} << 20);
  const std::string more = std::to_string(UsableCpus() + 1);
  const struct {
    std::vector<std::string> command;
    int tasks;
  } cases[] = {
      // One thread analyses; the pipe is read on a thread of its own.
      {{"env", "URITALLY_THREADS=1", URITALLY_BINARY}, 2},
      {{"env", "-u", "URITALLY_THREADS", "taskset", "-c", FirstCpu(), URITALLY_BINARY}, 2},
      // The number is taken as given, even above the CPUs: a pipe is read
      // on one thread and analysed on that many.
      {{"env", "URITALLY_THREADS=" + more, URITALLY_BINARY}, static_cast<int>(UsableCpus()) + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[1] + " " + c.command[c.command.size() - 2]);
    const ThreadedRun run = RunOnFifo(c.command, log);
    EXPECT_GE(run.tasks, c.tasks);
    EXPECT_LE(run.tasks, c.tasks + kRuntimeThreads);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(WithoutRunTime(run.result.out), Report(lines));
    EXPECT_EQ(run.result.err, "");
  }
}

TEST(Threads, MalformedVariableIsRefused) {
  ScratchDir dir;
  const std::string log = dir.Write(
      "a.log",
      "198.51.100.7 - - [01/Dec/2026:10:00:00 +0800] \"GET /a HTTP/1.1\" 200 1 \"-\" \"-\"\n");
  for (const char* value : {"abc", "0", "", "-2", "1025"}) {
    SCOPED_TRACE(value);
    const std::string want =
        std::string("URITALLY_THREADS 的值无效：“") + value + "”" +
        (std::string(value) == "1025" ? "（应不大于 1024）\n" : "（应为正整数）\n");
    std::vector<std::string> run = {"env", std::string("URITALLY_THREADS=") + value,
                                    URITALLY_BINARY};
    for (const std::string& arg : Options(log)) run.push_back(arg);
    RunResult r = RunCommand(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);

    r = RunCommand({"env", std::string("URITALLY_THREADS=") + value, URITALLY_MERGE_BINARY},
                   "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：1s\n\n/a 1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
  // A good value runs the merge as before.
  const RunResult r = RunCommand(
      {"env", "URITALLY_THREADS=1", URITALLY_MERGE_BINARY},
      "程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：1s\n\n/a 2\n/b 1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n"));
}

}  // namespace
}  // namespace uritally::testing
