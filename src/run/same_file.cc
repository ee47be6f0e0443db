#include "run/same_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/shown_name.h"
#include "common/standard_descriptors.h"
#include "common/standard_input.h"

namespace uritally {
namespace {

// What an input or the output is on the file system.
struct FileIdentity {
  bool known = false;  // false when it could not be looked at
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity IdentityFrom(const struct stat& st) {
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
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
    if (identity.regular) continue;
    for (size_t j = 0; j + 1 < identities.size(); ++j) {
      if (!Same(identities[j], identity)) continue;
      return Status::InvalidArgument(ShownName(inputs[j]) + " 和 " + ShownName(input) +
                                     " 是同一个流，只能作为一个" + input_kind + "读取一次");
    }
  }
  const FileIdentity out = IdentityOf(out_fd);
  if (!out.regular) return Status::Ok();
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (Same(identities[i], out)) {
      return Status::IoError("输出文件就是" + input_kind + "：" + ShownName(inputs[i]));
    }
  }
  return Status::Ok();
}

}  // namespace uritally
