#include "run/same_file.h"

#include <sys/stat.h>

namespace uritally {
namespace {

FileIdentity IdentityFrom(const struct stat& st) {
  return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

}  // namespace

FileIdentity IdentityOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? IdentityFrom(st) : FileIdentity{};
}

FileIdentity IdentityOfPath(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? IdentityFrom(st) : FileIdentity{};
}

Status RefuseOutputAmongInputs(int out_fd, const std::vector<NamedInput>& inputs,
                               std::string_view refusal) {
  const FileIdentity out = IdentityOf(out_fd);
  if (!out.regular) return Status::Ok();
  for (const NamedInput& input : inputs) {
    if (Same(input.identity, out)) return Status::IoError(std::string(refusal) + input.shown);
  }
  return Status::Ok();
}

Status RefuseStreamNamedTwice(const std::vector<NamedInput>& inputs, std::string_view input_kind) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].identity.regular) continue;
    for (size_t j = 0; j < i; ++j) {
      if (!Same(inputs[j].identity, inputs[i].identity)) continue;
      return Status::InvalidArgument(inputs[j].shown + " 和 " + inputs[i].shown +
                                     " 是同一个流，只能作为一个" + std::string(input_kind) +
                                     "读取一次");
    }
  }
  return Status::Ok();
}

}  // namespace uritally
