// SPDX-License-Identifier: Apache-2.0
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

// The first bytes of a small file (a cgroup's or /proc's), about `max` of
// them, or the empty text when it cannot be read.
std::string ReadSmallFile(const std::string& path, size_t max = 1 << 16) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() >= max) break;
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

// The lines of `text`, each without its line feed.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t eol = std::min(text.find('\n'), text.size());
    f(text.substr(0, eol));
    text.remove_prefix(std::min(eol + 1, text.size()));
  }
}

// Whether the comma-separated `list` holds `item`.
bool ListHolds(std::string_view list, std::string_view item) {
  for (;;) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The path of the process's cgroup in the v1 hierarchy of the cpu
// controller, from its "ID:CONTROLLERS:PATH" line, or the empty text.
std::string_view CpuV1Path(std::string_view self_cgroup) {
  std::string_view path;
  ForEachLine(self_cgroup, [&](std::string_view line) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first == line.npos ? line.size() : first + 1);
    if (second == line.npos || !path.empty()) return;
    if (ListHolds(line.substr(first + 1, second - first - 1), "cpu")) {
      path = line.substr(second + 1);
    }
  });
  return path;
}

// A path of /proc/self/mountinfo with its octal escapes ("\040" for a
// space) undone.
std::string Unescaped(std::string_view field) {
  auto octal = [&](size_t i, char top) { return field[i] >= '0' && field[i] <= top; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') &&
        octal(i + 3, '7')) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The space-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
}

// The tightest limit that `limit_at` gives for `rel` under `mount` and for
// each of its parents, the mount itself last.
template <typename F>
unsigned TightestUpward(const std::string& mount, std::string rel, F&& limit_at) {
  // A path above the root of this process's cgroup namespace cannot be
  // looked up under the mount; only the mount's own root then applies.
  if (rel.find("/..") != std::string::npos) rel = "/";
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  unsigned limit = 0;
  for (;;) {
    const unsigned here = limit_at(mount + rel);
    if (here != 0 && (limit == 0 || here < limit)) limit = here;
    if (rel.empty()) break;
    rel.resize(rel.rfind('/'));
  }
  return limit;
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
  // The cgroup, then each parent up to the root: the tightest quota holds.
  return TightestUpward(root, std::string(UnifiedPath(self_cgroup)), [](const std::string& dir) {
    return CpuMaxLimit(ReadSmallFile(dir + "/cpu.max"));
  });
}

unsigned CfsQuotaLimit(std::string_view quota, std::string_view period) {
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
  };
  uint64_t q = 0;
  uint64_t p = 0;
  // "-1": no limit.
  if (!ParseDecimal(trim(quota), &q) || !ParseDecimal(trim(period), &p) || p == 0) return 0;
  const uint64_t cpus = std::max<uint64_t>(1, q / p + (q % p != 0));
  return static_cast<unsigned>(std::min<uint64_t>(cpus, UINT32_MAX));
}

unsigned CgroupV1CpuLimit(std::string_view self_cgroup, std::string_view mountinfo) {
  const std::string_view path = CpuV1Path(self_cgroup);
  if (path.empty()) return 0;
  // A mount of the hierarchy whose root holds the cgroup: the first one.
  // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE
  // SUPER_OPTIONS".
  std::string mount;
  std::string rel;
  ForEachLine(mountinfo, [&](std::string_view line) {
    if (!mount.empty()) return;
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 10) return;
    const auto dash = std::find(f.begin() + 6, f.end(), "-");
    if (f.end() - dash < 4 || dash[1] != "cgroup" || !ListHolds(dash[3], "cpu")) return;
    std::string root = Unescaped(f[3]);
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/')) {
      return;
    }
    mount = Unescaped(f[4]);
    rel = std::string(path.substr(root.size()));
  });
  if (mount.empty()) return 0;
  return TightestUpward(mount, rel, [](const std::string& dir) {
    return CfsQuotaLimit(ReadSmallFile(dir + "/cpu.cfs_quota_us"),
                         ReadSmallFile(dir + "/cpu.cfs_period_us"));
  });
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
  unsigned cpus = AffinityCpus();
  const std::string self_cgroup = ReadSmallFile("/proc/self/cgroup");
  const unsigned v2 = CgroupCpuLimit(self_cgroup, "/sys/fs/cgroup");
  // The mounts are read only when a v1 cpu hierarchy holds the process.
  const unsigned v1 =
      CpuV1Path(self_cgroup).empty()
          ? 0
          : CgroupV1CpuLimit(self_cgroup, ReadSmallFile("/proc/self/mountinfo", 1 << 20));
  for (const unsigned quota : {v2, v1}) {
    if (quota != 0) cpus = std::min(cpus, quota);
  }
  return cpus;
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
