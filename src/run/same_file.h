// Telling when two names the user gave are one file: an output that is one
// of the inputs, or one stream named twice.
#ifndef URITALLY_RUN_SAME_FILE_H_
#define URITALLY_RUN_SAME_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace uritally {

/// What an input or an output is on the file system.
struct FileIdentity {
  bool known = false;  ///< false when it could not be looked at
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};

/// The identity of the file open on `fd`.
FileIdentity IdentityOf(int fd);

/// The identity of the file `path` names, following symbolic links.
FileIdentity IdentityOfPath(const std::string& path);

/// An input among the named ones: its identity and its name in messages.
struct NamedInput {
  FileIdentity identity;
  std::string shown;
};

/// Refuses, as Status::IoError("`refusal`NAME"), an output `out_fd` that is
/// a regular file and one of `inputs`: writing to it would change what is
/// read, or cut it short should the writing fail.
Status RefuseOutputAmongInputs(int out_fd, const std::vector<NamedInput>& inputs,
                               std::string_view refusal);

/// Refuses, as Status::InvalidArgument, a file other than a regular one (a
/// pipe, a FIFO, a terminal, a socket) that is among `inputs` under two
/// names: each name would read a part of its bytes. A regular file can be
/// read whole under every name. `input_kind` is what an input is called in
/// the message: 日志文件 or 报告文件.
Status RefuseStreamNamedTwice(const std::vector<NamedInput>& inputs, std::string_view input_kind);

}  // namespace uritally

#endif  // URITALLY_RUN_SAME_FILE_H_
