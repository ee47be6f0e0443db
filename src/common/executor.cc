// SPDX-License-Identifier: Apache-2.0
#include "common/executor.h"

#include <exception>
#include <thread>
#include <vector>

#include "common/thread_start.h"

namespace uritally {

void Executor::RunAll(std::initializer_list<std::function<void()>> tasks) const {
  const size_t n = tasks.size();
  if (n == 0) return;
  std::vector<std::exception_ptr> failures(n);
  auto run = [&](size_t i) {
    try {
      (tasks.begin()[i])();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  std::vector<size_t> here;  // the tasks left to the calling thread, after the first
  // Room for every task up front: once a thread runs, nothing may throw.
  started.reserve(n);
  here.reserve(n);
  for (size_t i = 1; i < n; ++i) {
    std::thread thread;
    if (i < threads_ && StartThread(&thread, [&run, i] { run(i); })) {
      started.push_back(std::move(thread));
    } else {
      here.push_back(i);
    }
  }
  run(0);
  for (size_t i : here) run(i);
  for (std::thread& thread : started) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace uritally
