// SPDX-License-Identifier: Apache-2.0
#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace uritally::testing {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Starts `argv` (argv[0] looked up on PATH) with `in`, `out` and `err` as
// its standard descriptors, and returns its process id; the caller's copies
// of the three stay open. Returns the spawn error in *rc, or 0.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err, int* rc) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  *rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int rc = 0;
  pid_t pid = Spawn(argv, in_pipe[0], out_pipe[1], err_pipe[1], &rc);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  // Feed standard input and drain both outputs together, so that neither
  // side can block the other on a full pipe.
  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  signal(SIGPIPE, SIG_IGN);
  while (out_open || err_open || in_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      if (r > 0) {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else {
        (is_out ? out_open : err_open) = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

RunResult RunUritally(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {URITALLY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, input);
}

namespace {

// Everything written to the file `fd`, read from its start.
std::string ReadFromStart(int fd) {
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t r = pread(fd, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buf, static_cast<size_t>(r));
    at += r;
  }
  return text;
}

}  // namespace

MeasuredRun RunUritallyMeasured(const std::vector<std::string>& args) {
  // The outputs go to anonymous files, so that nothing has to be drained
  // while the child runs and it can be waited for with its resource usage.
  int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_fd = memfd_create("uritally-out", MFD_CLOEXEC);
  int err_fd = memfd_create("uritally-err", MFD_CLOEXEC);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot open the outputs");
  std::vector<std::string> argv = {URITALLY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child starts in this process's pages, and the kernel takes their
  // peak as the child's first: the peak is brought down to what this
  // process holds now, so that the logs it wrote and let go count for none.
  if (const int clear = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC); clear >= 0) {
    (void)!write(clear, "5", 1);
    close(clear);
  }
  int rc = 0;
  pid_t pid = Spawn(argv, in_fd, out_fd, err_fd, &rc);
  close(in_fd);
  if (rc != 0) {
    close(out_fd);
    close(err_fd);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  int wstatus = 0;
  struct rusage usage {};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  MeasuredRun run;
  run.result.out = ReadFromStart(out_fd);
  run.result.err = ReadFromStart(err_fd);
  run.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.peak_rss_kib = usage.ru_maxrss;
  close(out_fd);
  close(err_fd);
  return run;
}

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "uritally-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& name, const std::string& contents) const {
  std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << contents;
  return file;
}

std::string Line(const std::string& uri, const std::string& stamp, const std::string& agent) {
  return "203.0.113.9 - - [" + stamp + "] \"GET " + uri + " HTTP/1.1\" 200 512 \"-\" \"" + agent +
         "\"\n";
}

std::vector<std::string> Options(const std::string& path, int64_t start, int64_t end,
                                 int64_t time_position, int64_t uri_position) {
  return {"-f",
          path,
          "-start_time",
          std::to_string(start),
          "-end_time",
          std::to_string(end),
          "-time_position",
          std::to_string(time_position),
          "-uri_position",
          std::to_string(uri_position)};
}

}  // namespace uritally::testing
