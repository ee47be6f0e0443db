// SPDX-License-Identifier: Apache-2.0
#include "common/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace uritally {
namespace {

// Every task runs once, whatever the threads: with one, all on the calling
// thread; with more threads than tasks, the first on the calling thread.
TEST(Executor, RunsEveryTaskOnceOnTheThreadsItHas) {
  for (unsigned threads : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> runs[3] = {0, 0, 0};
    std::atomic<bool> first_here{false}, all_here{true};
    auto task = [&](int i) {
      return [&, i] {
        ++runs[i];
        const bool here = std::this_thread::get_id() == caller;
        if (i == 0) first_here = here;
        if (!here) all_here = false;
      };
    };
    Executor(threads).RunAll({task(0), task(1), task(2)});
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_TRUE(first_here.load());
    EXPECT_EQ(all_here.load(), threads <= 1);
  }
}

// A task that throws on another thread does not end the process: the
// exception comes back to the caller once every task has ended.
TEST(Executor, ThrowsATasksExceptionAfterAllHaveEnded) {
  std::atomic<bool> other_done{false};
  EXPECT_THROW(
      Executor(2).RunAll({[&] { other_done = true; }, [] { throw std::runtime_error("task"); }}),
      std::runtime_error);
  EXPECT_TRUE(other_done.load());
}

}  // namespace
}  // namespace uritally
