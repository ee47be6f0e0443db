// SPDX-License-Identifier: Apache-2.0
// Starting a thread when the system may have none to give. A container's
// pids.max, a user's process limit or an address space too small for one
// more stack make thread creation fail; work that can run on fewer threads
// then goes on with the ones it has, down to the calling thread alone.
#ifndef URITALLY_COMMON_THREAD_START_H_
#define URITALLY_COMMON_THREAD_START_H_

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace uritally {

/// Starts a thread that runs `fn` (a copy of it, unless it is an rvalue)
/// and stores it in *thread, which must not hold a running thread. Returns
/// false, leaving *thread as it was, when no thread can be started.
template <typename F>
bool StartThread(std::thread* thread, F&& fn) {
  try {
    *thread = std::thread(std::forward<F>(fn));
    return true;
  } catch (const std::system_error&) {
    return false;  // pthread_create failed: no process slot or no stack
  } catch (const std::bad_alloc&) {
    return false;  // not even the thread's bookkeeping could be had
  }
}

}  // namespace uritally

#endif  // URITALLY_COMMON_THREAD_START_H_
