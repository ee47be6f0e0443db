// SPDX-License-Identifier: Apache-2.0
#include "run/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "common/output.h"
#include "common/thread_start.h"

namespace uritally {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstShow = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(250);

std::string Bytes(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.2f %s", n, units[u]);
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(int fd, const std::atomic<uint64_t>* bytes_read, uint64_t total)
    : fd_(fd), bytes_read_(bytes_read), total_(total) {
  // Without a thread to spare, the scan goes on without a progress line.
  if (isatty(fd_)) (void)StartThread(&thread_, [this] { Run(); });
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string ProgressLine::Text(uint64_t done, uint64_t total, double seconds) {
  // A file that grows while it is read gives more than its size at the start.
  if (total > 0) done = std::min(done, total);
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = "读取中：" + Bytes(static_cast<double>(done));
  if (total > 0) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.0f%%", 100.0 * static_cast<double>(done) / total);
    text += " / " + Bytes(static_cast<double>(total)) + "（" + pct + "）";
  }
  text += "，" + Bytes(rate) + "/s";
  if (total > done && rate > 0) {
    char left[32];
    std::snprintf(left, sizeof left, "，约剩 %.0f 秒", static_cast<double>(total - done) / rate);
    text += left;
  }
  return text;
}

void ProgressLine::Run() {
  bool shown = false;
  try {
    Show(&shown);
  } catch (const std::bad_alloc&) {
    // The line is only a help: it goes when memory for its text runs out.
    if (shown) (void)WriteAll(fd_, "\r\x1b[K");
  }
}

void ProgressLine::Show(bool* shown) {
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(mu_);
  auto next = start + kFirstShow;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t done = bytes_read_->load(std::memory_order_relaxed);
    // "\r" returns to the start of the line and "\x1b[K" clears what is left
    // of an earlier, longer text. A terminal whose output is paused may hold
    // the write up: it is made without the lock, which Stop takes.
    const std::string line = "\r" + Text(done, total_, seconds) + "\x1b[K";
    lock.unlock();
    (void)WriteAll(fd_, line);
    *shown = true;
    lock.lock();
    next = Clock::now() + kRefresh;
  }
  if (*shown) (void)WriteAll(fd_, "\r\x1b[K");
}

}  // namespace uritally
