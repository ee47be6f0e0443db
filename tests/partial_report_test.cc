// SPDX-License-Identifier: Apache-2.0
// A report that cannot be written whole leaves nothing of itself behind:
// under a file size limit and on a full file system, uritally and
// uritally-merge cut standard output back to the length it had before the
// report began, whether the shell opened it with > or >>, and exit 1.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace uritally::testing {
namespace {

// A log whose report is about 200 KiB: 6 000 URIs of 30 bytes or more.
std::string LargeLog() {
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    log += "10.0.0.1 - - [01/Dec/2026:08:00:00 +0800] \"GET /a/rather/long/page/number/" +
           std::to_string(i) + " HTTP/1.1\" 200 5\n";
  }
  return log;
}

// A shell word for `text`, quoted.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

struct Program {
  const char* name;
  std::string command;  // writes a report of about 200 KiB to standard output
};

std::vector<Program> Programs(const ScratchDir& dir) {
  const std::string log = dir.Write("large.log", LargeLog());
  std::string uritally = Quoted(URITALLY_BINARY);
  for (const std::string& arg : Options(log)) uritally += " " + Quoted(arg);
  const RunResult report = RunCommand({"bash", "-c", uritally});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_GT(report.out.size(), 160u << 10);  // more than the limits below
  const std::string saved = dir.Write("large.txt", report.out);
  return {{"uritally", uritally},
          {"uritally-merge", Quoted(URITALLY_MERGE_BINARY) + " " + Quoted(saved)},
          // The other forms are written by a writer of their own.
          {"uritally-merge --format json",
           Quoted(URITALLY_MERGE_BINARY) + " --format json " + Quoted(saved)}};
}

// Runs `command` with standard output sent to `out` by `redirect` (> or >>)
// under the shell `prefix`, and checks that the run fails with `reason` and
// leaves `out` as it was.
void ExpectNothingLeft(const std::string& prefix, const std::string& command,
                       const std::string& redirect, const std::string& out,
                       const std::string& reason) {
  for (const std::string before : {"", "the report of an earlier day\n"}) {
    if (redirect == ">" && !before.empty()) continue;  // > empties the file first
    { std::ofstream(out, std::ios::binary) << before; }
    const RunResult r =
        RunCommand({"bash", "-c", prefix + command + " " + redirect + " " + Quoted(out)});
    SCOPED_TRACE(command + " " + redirect + " with " + std::to_string(before.size()) +
                 " bytes before");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "写入报告失败：" + reason + "\n");
    EXPECT_EQ(Slurp(out), before);
  }
}

TEST(PartialReport, AFileSizeLimitLeavesTheFileAsItWas) {
  ScratchDir dir;
  for (const Program& program : Programs(dir)) {
    SCOPED_TRACE(program.name);
    // ulimit -f counts blocks of 1 KiB: the report passes the limit.
    for (const std::string redirect : {">", ">>"}) {
      ExpectNothingLeft("ulimit -f 64; ", program.command, redirect, dir.path() + "/out.txt",
                        "File too large");
    }
    // Without the limit the same command writes the whole report.
    const RunResult r = RunCommand({"bash", "-c", program.command});
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(r.out.size(), 64u << 10);
  }
}

// Opened with 1<>, the file is written over from its start and keeps its
// length: a report that fails partway is taken back no further than that
// length, and whatever lay past what was written stays as it was.
TEST(PartialReport, AFileWrittenOverKeepsItsLength) {
  ScratchDir dir;
  const std::string out = dir.path() + "/out.txt";
  for (const Program& program : Programs(dir)) {
    for (const size_t size : {size_t{29}, size_t{300001}}) {
      std::string before(size, 'x');
      for (size_t i = 0; i < size; i += 100) before[i] = '\n';
      { std::ofstream(out, std::ios::binary) << before; }
      const RunResult r =
          RunCommand({"bash", "-c", "ulimit -f 64; " + program.command + " 1<>" + Quoted(out)});
      SCOPED_TRACE(std::string(program.name) + " over " + std::to_string(size) + " bytes");
      const size_t written = std::min<size_t>(size, 64 << 10);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "写入报告失败：File too large（文件中原有的 " + std::to_string(written) +
                           " 字节已被覆盖，无法恢复）\n");
      const std::string after = Slurp(out);
      ASSERT_EQ(after.size(), size);
      EXPECT_EQ(after.substr(written), before.substr(written));
    }
  }
}

// A small file system of its own, mounted for the test and unmounted after.
class SmallFileSystem {
 public:
  SmallFileSystem() : dir_(mkdtemp(path_)) {
    if (dir_ == nullptr) return;
    if (mount("uritally-test", dir_, "tmpfs", MS_NOSUID | MS_NODEV, "size=128k") == 0) {
      mounted_ = true;
    } else {
      reason_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) umount(dir_);
    if (dir_ != nullptr) rmdir(dir_);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::string path() const { return dir_; }

 private:
  char path_[32] = "/tmp/uritally-fs-XXXXXX";
  char* dir_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(PartialReport, AFullFileSystemLeavesTheFileAsItWas) {
  ScratchDir dir;
  const std::vector<Program> programs = Programs(dir);
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.reason();
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    for (const std::string redirect : {">", ">>"}) {
      ExpectNothingLeft("", program.command, redirect, fs.path() + "/out.txt",
                        "No space left on device");
    }
  }
}

}  // namespace
}  // namespace uritally::testing
