// SPDX-License-Identifier: Apache-2.0
// How many threads the work may run on: one per CPU that the process may
// use, which is fewer than the machine's CPUs under an affinity mask
// (taskset, a cpuset) or a cgroup's CPU quota (a container's --cpus: cpu.max
// under cgroup v2, cpu.cfs_quota_us and cpu.cfs_period_us under v1), or the
// number that URITALLY_THREADS names.
#ifndef URITALLY_COMMON_CPU_COUNT_H_
#define URITALLY_COMMON_CPU_COUNT_H_

#include <string>
#include <string_view>

#include "common/status.h"

namespace uritally {

/// The environment variable that sets the number of threads.
inline constexpr char kThreadsVariable[] = "URITALLY_THREADS";

/// The most threads that URITALLY_THREADS may ask for.
inline constexpr unsigned kMaxThreads = 1024;

/// The CPUs that a cgroup v2 cpu.max file ("QUOTA PERIOD", or "max PERIOD"
/// for none) allows: the quota over the period, rounded up, at least 1.
/// 0 for no limit, or text of another form.
unsigned CpuMaxLimit(std::string_view text);

/// The tightest CPU limit of the cgroup v2 that `self_cgroup` (the text of
/// /proc/self/cgroup) names and of each of its parents, reading their
/// cpu.max files under `root`, the cgroup v2 mount; 0 when none has one.
unsigned CgroupCpuLimit(std::string_view self_cgroup, const std::string& root);

/// The CPUs that a cgroup v1 CFS quota allows, from the texts of its
/// cpu.cfs_quota_us ("-1" for none) and cpu.cfs_period_us files: the quota
/// over the period, rounded up, at least 1. 0 for no limit, or text of
/// another form.
unsigned CfsQuotaLimit(std::string_view quota, std::string_view period);

/// The tightest CPU limit of the cgroup v1 cpu hierarchy: of the cpu cgroup
/// that `self_cgroup` (the text of /proc/self/cgroup) names and of each of
/// its parents, reading their cpu.cfs_quota_us and cpu.cfs_period_us files
/// where `mountinfo` (the text of /proc/self/mountinfo) says the hierarchy
/// is mounted; 0 when none has one or the hierarchy is not mounted.
unsigned CgroupV1CpuLimit(std::string_view self_cgroup, std::string_view mountinfo);

/// The CPUs in this process's affinity mask, at least 1.
unsigned AffinityCpus();

/// The CPUs this process may use: its affinity mask, narrowed by the CPU
/// quotas of its cgroups, v2 and v1. At least 1.
unsigned UsableCpus();

/// The number of threads that `value`, the text of URITALLY_THREADS, asks
/// for: a decimal integer from 1 to kMaxThreads, no sign, no space.
/// Anything else gives a failure with the message for the user.
Status ParseThreads(std::string_view value, unsigned* threads);

/// The number of threads to run on: URITALLY_THREADS when it is set, even
/// above the CPU count, else UsableCpus(). A malformed value gives a failure
/// with the message for the user.
Status ThreadsToUse(unsigned* threads);

}  // namespace uritally

#endif  // URITALLY_COMMON_CPU_COUNT_H_
