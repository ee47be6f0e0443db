// Keeping descriptors 0 to 2 taken, so that no file a program opens lands on
// one of them and is then read as standard input or written to as standard
// output or standard error.
#ifndef URITALLY_COMMON_STANDARD_DESCRIPTORS_H_
#define URITALLY_COMMON_STANDARD_DESCRIPTORS_H_

namespace uritally {

/// Puts /dev/null on each of descriptors 0, 1 and 2 that the program was
/// started without, open the wrong way round: standard input for writing,
/// standard output and standard error for reading, so that reading or
/// writing them still fails with EBADF as it would have. Call it first in
/// main, before any thread starts or any file is opened.
void OccupyStandardDescriptors();

/// True iff `fd` (0, 1 or 2) was closed when OccupyStandardDescriptors ran.
bool StandardDescriptorWasClosed(int fd);

}  // namespace uritally

#endif  // URITALLY_COMMON_STANDARD_DESCRIPTORS_H_
