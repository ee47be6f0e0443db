// SPDX-License-Identifier: Apache-2.0
// Telling, before any input is opened, when two names the user gave are one
// file: an output that is one of the inputs, or one stream named twice.
#ifndef URITALLY_INPUT_SAME_FILE_H_
#define URITALLY_INPUT_SAME_FILE_H_

#include <string>
#include <vector>

#include "common/status.h"

namespace uritally {

/// What the inputs are: the logs of uritally or the reports of the merge.
enum class InputKind { kLog, kReport };

/// Refuses `inputs` (paths, or "-" for standard input), looked at by name
/// before any is opened, so that a FIFO is not waited for:
/// - one that is not a regular file (a pipe, a FIFO, a terminal, a socket)
///   named twice, under any names, as Status::InvalidArgument: each name
///   would read a part of its bytes, where a regular file is read whole
///   under each;
/// - one that is the output `out_fd` or standard error, as Status::IoError:
///   a regular file, a pipe or FIFO, a socket or a terminal, however named
///   (/dev/stdout, /proc/self/fd/1, a symbolic link to them). Writing would
///   change what is read, or reading would wait for what the run has yet to
///   write. Standard input named "-" is exempt unless it is a regular file:
///   a terminal that is input and output at once is read as typed.
/// A name that cannot be looked at is left for its opening to tell.
Status RefuseSameFiles(const std::vector<std::string>& inputs, int out_fd, InputKind kind);

}  // namespace uritally

#endif  // URITALLY_INPUT_SAME_FILE_H_
