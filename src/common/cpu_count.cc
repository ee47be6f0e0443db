#include "common/cpu_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/render.h"

namespace uritally {
namespace {

// The first bytes of a small file (a cgroup's or /proc's), or the empty
// text when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() >= 1 << 16) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The unsigned decimal number that is the whole of `text`.
bool ParseDecimal(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// The path of the process's cgroup v2, from the "0::PATH" line, or the
// empty text when there is none.
std::string_view UnifiedPath(std::string_view self_cgroup) {
  while (!self_cgroup.empty()) {
    const size_t eol = std::min(self_cgroup.find('\n'), self_cgroup.size());
    const std::string_view line = self_cgroup.substr(0, eol);
    if (line.starts_with("0::/")) return line.substr(3);
    self_cgroup.remove_prefix(std::min(eol + 1, self_cgroup.size()));
  }
  return {};
}

}  // namespace

unsigned CpuMaxLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return 0;
  uint64_t quota = 0;
  uint64_t period = 0;
  if (!ParseDecimal(text.substr(0, space), &quota) ||
      !ParseDecimal(text.substr(space + 1), &period) || period == 0) {
    return 0;  // "max": no limit
  }
  const uint64_t cpus = std::max<uint64_t>(1, quota / period + (quota % period != 0));
  return static_cast<unsigned>(std::min<uint64_t>(cpus, UINT32_MAX));
}

unsigned CgroupCpuLimit(std::string_view self_cgroup, const std::string& root) {
  std::string path(UnifiedPath(self_cgroup));
  // A path above the root of this process's cgroup namespace cannot be
  // looked up under the mount; only the mount's own root then applies.
  if (path.find("/..") != std::string::npos) path = "/";
  while (!path.empty() && path.back() == '/') path.pop_back();
  unsigned limit = 0;
  // The cgroup, then each parent up to the root: the tightest quota holds.
  for (;;) {
    const unsigned here = CpuMaxLimit(ReadSmallFile(root + path + "/cpu.max"));
    if (here != 0 && (limit == 0 || here < limit)) limit = here;
    if (path.empty()) break;
    path.resize(path.rfind('/'));
  }
  return limit;
}

unsigned AffinityCpus() {
  // The mask is asked for with room for more CPUs each time the kernel
  // says that it has more than the set holds.
  for (size_t cpus = 1024; cpus <= (1u << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return static_cast<unsigned>(std::max(1, count));
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

unsigned UsableCpus() {
  const unsigned affinity = AffinityCpus();
  const unsigned quota = CgroupCpuLimit(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
  return quota != 0 ? std::min(affinity, quota) : affinity;
}

Status ParseThreads(std::string_view value, unsigned* threads) {
  std::string quoted = std::string(kThreadsVariable) + " 的值无效：“";
  AppendEscaped(value, &quoted);
  quoted += "”";
  const bool digits = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
  if (!digits || value.find_first_not_of('0') == value.npos) {
    return Status::InvalidArgument(quoted + "（应为正整数）");
  }
  uint64_t n = 0;
  if (!ParseDecimal(value, &n) || n > kMaxThreads) {
    return Status::InvalidArgument(quoted + "（应不大于 " + std::to_string(kMaxThreads) + "）");
  }
  *threads = static_cast<unsigned>(n);
  return Status::Ok();
}

Status ThreadsToUse(unsigned* threads) {
  const char* value = std::getenv(kThreadsVariable);
  if (value != nullptr) return ParseThreads(value, threads);
  *threads = UsableCpus();
  return Status::Ok();
}

}  // namespace uritally
