// SPDX-License-Identifier: Apache-2.0
// Keeping descriptors 0 to 2 taken, so that no file a program opens lands on
// one of them and is then read as standard input or written to as standard
// output or standard error.
#ifndef URITALLY_COMMON_STANDARD_DESCRIPTORS_H_
#define URITALLY_COMMON_STANDARD_DESCRIPTORS_H_

#include <sys/stat.h>

namespace uritally {

/// Puts a placeholder on each of descriptors 0, 1 and 2 that the program
/// was started without, open the wrong way round: standard input for
/// writing, standard output and standard error for reading, so that
/// reading or writing them still fails with EBADF as it would have. Each
/// placeholder is an empty file of its own (a memfd; /dev/null where the
/// system has none), so that a name that leads to it (/dev/stdin,
/// /proc/self/fd/0) can be told from any other file. Call it first in
/// main, before any thread starts or any file is opened.
void OccupyStandardDescriptors();

/// True iff `fd` (0, 1 or 2) was closed when OccupyStandardDescriptors ran.
bool StandardDescriptorWasClosed(int fd);

/// The standard descriptor, closed at the start, whose placeholder is the
/// file `st` describes: a file opened by a name such as /dev/stdin that
/// leads to that descriptor. -1 for any other file.
int ClosedStandardDescriptorOf(const struct stat& st);

}  // namespace uritally

#endif  // URITALLY_COMMON_STANDARD_DESCRIPTORS_H_
