// SPDX-License-Identifier: Apache-2.0
#include "input/same_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/shown_name.h"
#include "common/standard_descriptors.h"
#include "common/standard_input.h"

namespace uritally {
namespace {

// What an input or an output is on the file system. A character device is
// known by the device it opens, so that a terminal is one stream under all
// its names (/dev/pts/3, /dev/tty, /dev/stdout); anything else by its
// inode.
struct FileIdentity {
  bool known = false;  // false when it could not be looked at
  mode_t type = 0;     // S_IFREG, S_IFIFO, S_IFCHR, ...
  dev_t device = 0;
  ino_t inode = 0;
  dev_t opens = 0;  // a character device's: the device it opens

  bool regular() const { return type == S_IFREG; }
};

// The process's controlling terminal, which /dev/tty opens; 0 for none.
dev_t ControllingTerminal() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command, whose name may hold spaces and ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long long parent = 0, group = 0, session = 0, tty = 0;
  if (!(fields >> state >> parent >> group >> session >> tty)) return 0;
  const auto nr = static_cast<unsigned long long>(tty);
  return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity id{true, static_cast<mode_t>(st.st_mode & S_IFMT), st.st_dev, st.st_ino, 0};
  if (S_ISCHR(st.st_mode)) {
    id.opens = st.st_rdev;
    if (id.opens == makedev(5, 0)) id.opens = ControllingTerminal();
  }
  return id;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.type != b.type) return false;
  if (a.type == S_IFCHR) return a.opens != 0 && a.opens == b.opens;
  return a.device == b.device && a.inode == b.inode;
}

FileIdentity IdentityOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? IdentityFrom(st) : FileIdentity{};
}

// Follows symbolic links, as opening does: /dev/stdin is what descriptor 0 is.
FileIdentity IdentityOfInput(const std::string& input) {
  if (input == kStandardInput) {
    // Standard input that the program was started without is no file.
    if (StandardDescriptorWasClosed(STDIN_FILENO)) return {};
    return IdentityOf(STDIN_FILENO);
  }
  struct stat st {};
  return stat(input.c_str(), &st) == 0 ? IdentityFrom(st) : FileIdentity{};
}

// Whether reading `input` would read what the program writes to `fd`: a
// regular file, a pipe or FIFO, a socket or a terminal that is that output.
// A device that reads nothing back of what is written (/dev/null) is not.
bool ReadsOutput(const FileIdentity& input, const FileIdentity& output, int fd) {
  if (!Same(input, output)) return false;
  return input.type != S_IFCHR || isatty(fd);
}

}  // namespace

Status RefuseSameFiles(const std::vector<std::string>& inputs, int out_fd, InputKind kind) {
  const std::string input_kind = kind == InputKind::kLog ? "日志文件" : "报告文件";
  std::vector<FileIdentity> identities;
  bool standard_input = false;
  for (const std::string& input : inputs) {
    if (input == kStandardInput) {
      if (standard_input) {
        return Status::InvalidArgument("标准输入（-）只能作为一个" + input_kind + "读取一次");
      }
      standard_input = true;
    }
    identities.push_back(IdentityOfInput(input));
    const FileIdentity& identity = identities.back();
    if (identity.regular()) continue;
    for (size_t j = 0; j + 1 < identities.size(); ++j) {
      if (!Same(identities[j], identity)) continue;
      return Status::InvalidArgument(ShownName(inputs[j]) + " 和 " + ShownName(input) +
                                     " 是同一个流，只能作为一个" + input_kind + "读取一次");
    }
  }
  // Standard output and standard error, whichever way they are named: a
  // log that is one of them would be read while it is written, or wait
  // forever for what the run itself has yet to write. Standard input named
  // as "-" is read as it is, a terminal shared with the output included.
  for (const int fd : {out_fd, STDERR_FILENO}) {
    if (StandardDescriptorWasClosed(fd)) continue;
    const FileIdentity out = IdentityOf(fd);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i] == kStandardInput && !identities[i].regular()) continue;
      if (ReadsOutput(identities[i], out, fd)) {
        return Status::IoError("输出文件就是" + input_kind + "：" + ShownName(inputs[i]));
      }
    }
  }
  return Status::Ok();
}

}  // namespace uritally
