// SPDX-License-Identifier: Apache-2.0
// How both programs end: what the user is told of a run's outcome, and the
// exit status that goes with it.
#ifndef URITALLY_RUN_EXIT_H_
#define URITALLY_RUN_EXIT_H_

#include <new>

#include "common/status.h"

namespace uritally {

/// Tells the user what `status` means and returns the exit status: 0 for
/// success, 2 for a command line that cannot be run as it stands
/// (Status::kInvalidArgument, such as one stream named twice) and 1 for any
/// other failure. A failure's message goes to standard error, except that a
/// log that does not exist is told on standard output, and a reader of
/// standard output that went away is told nothing.
int ExitStatus(const Status& status);

/// The same for a failure to get memory that no status carries (one that
/// arose outside the run proper), told without asking for more memory.
int ExitStatus(const std::bad_alloc& e);

}  // namespace uritally

#endif  // URITALLY_RUN_EXIT_H_
