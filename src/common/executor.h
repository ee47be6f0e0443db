// SPDX-License-Identifier: Apache-2.0
// Running a few tasks at the same time and waiting for them all.
#ifndef URITALLY_COMMON_EXECUTOR_H_
#define URITALLY_COMMON_EXECUTOR_H_

#include <functional>
#include <initializer_list>

namespace uritally {

/// Runs tasks on up to `threads` threads, the calling thread among them.
/// An algorithm that may use several threads receives one, so that it
/// says what may run at the same time and the executor how.
class Executor {
 public:
  explicit Executor(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}

  /// How many tasks may run at the same time.
  unsigned threads() const { return threads_; }

  /// Runs every task of `tasks` and returns when all are done: the first
  /// on the calling thread, the others on threads of their own while there
  /// are threads to have. A task with no thread (beyond threads(), or when
  /// the system gives none) runs on the calling thread after the first.
  /// The tasks must not depend on running at the same time. An exception
  /// thrown by a task is thrown here once every task has ended; with
  /// several, the first task's.
  void RunAll(std::initializer_list<std::function<void()>> tasks) const;

 private:
  unsigned threads_;
};

}  // namespace uritally

#endif  // URITALLY_COMMON_EXECUTOR_H_
