// SPDX-License-Identifier: Apache-2.0
#include "common/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace uritally {
namespace {

TEST(CpuCount, CpuMaxLimit) {
  const struct {
    const char* text;
    unsigned cpus;
  } cases[] = {
      {"max 100000\n", 0}, {"200000 100000\n", 2},   {"150000 100000\n", 2}, {"50000 100000\n", 1},
      {"1 100000", 1},     {"6400000 100000\n", 64}, {"100000 0\n", 0},      {"", 0},
      {"max\n", 0},        {"-1 100000\n", 0},       {"1e5 100000\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuMaxLimit(c.text), c.cpus) << c.text;
}

// A cgroup v2 tree under a scratch directory, in place of /sys/fs/cgroup.
class FakeCgroups : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("uritally-cgroup-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void CpuMax(const std::string& dir, const std::string& text) {
    std::filesystem::create_directories(root_ / dir);
    std::ofstream(root_ / dir / "cpu.max") << text;
  }
  unsigned Limit(const std::string& self_cgroup) {
    return CgroupCpuLimit(self_cgroup, root_.string());
  }

  std::filesystem::path root_;
};

TEST_F(FakeCgroups, TightestQuotaOfTheCgroupAndItsParents) {
  CpuMax("kube", "max 100000\n");
  CpuMax("kube/pod", "300000 100000\n");
  CpuMax("kube/pod/box", "max 100000\n");
  CpuMax("kube/pod/box/inner", "120000 100000\n");
  EXPECT_EQ(Limit("0::/kube/pod/box\n"), 3u);  // the parent's quota holds
  EXPECT_EQ(Limit("0::/kube/pod/box/inner\n"), 2u);
  EXPECT_EQ(Limit("0::/kube/pod/box/inner/\n"), 2u);
  EXPECT_EQ(Limit("0::/kube\n"), 0u);
  // A cgroup without a cpu.max of its own (the controller not enabled
  // there) is bound by its parents'.
  EXPECT_EQ(Limit("0::/kube/pod/gone/deeper\n"), 3u);
  // The v2 line among v1 hierarchies, in any place.
  EXPECT_EQ(Limit("12:cpu,cpuacct:/x\n0::/kube/pod/box\n1:name=systemd:/\n"), 3u);
  // Only v1 hierarchies, none at all, or a path outside the namespace's
  // root: only the root's own file could apply, and it has none.
  EXPECT_EQ(Limit("4:cpu:/kube/pod\n"), 0u);
  EXPECT_EQ(Limit(""), 0u);
  EXPECT_EQ(Limit("0::/../../kube/pod\n"), 0u);
}

TEST_F(FakeCgroups, TheMountsOwnRoot) {
  // Inside a container with its own cgroup namespace the process's cgroup
  // is "/", and the limit lies in the mount's top cpu.max.
  CpuMax("", "250000 100000\n");
  EXPECT_EQ(Limit("0::/\n"), 3u);
  EXPECT_EQ(Limit("0::/a/b\n"), 3u);
}

TEST(CpuCount, CfsQuotaLimit) {
  const struct {
    const char* quota;
    const char* period;
    unsigned cpus;
  } cases[] = {
      {"-1\n", "100000\n", 0},       {"200000\n", "100000\n", 2}, {"150000\n", "100000\n", 2},
      {"50000\n", "100000\n", 1},    {"1000", "100000", 1},       {"100000\n", "0\n", 0},
      {"", "100000\n", 0},           {"100000\n", "", 0},         {"1e5\n", "100000\n", 0},
      {"6400000\n", "100000\n", 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CfsQuotaLimit(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
  }
}

// A cgroup v1 cpu hierarchy under a scratch directory, mounted there as
// the mount table given says.
class FakeCgroupsV1 : public FakeCgroups {
 protected:
  void Quota(const std::string& dir, const std::string& quota) {
    std::filesystem::create_directories(root_ / dir);
    std::ofstream(root_ / dir / "cpu.cfs_quota_us") << quota << "\n";
    std::ofstream(root_ / dir / "cpu.cfs_period_us") << "100000\n";
  }
  // A mountinfo line of a cgroup v1 hierarchy with `options`, mounted at
  // the scratch directory, whose root is `root` in the hierarchy.
  std::string Mount(const std::string& root, const std::string& options) {
    return "33 32 0:30 " + root + " " + root_.string() +
           " rw,nosuid,nodev shared:9 - cgroup cgroup " + options + "\n";
  }

  static constexpr char kOther[] =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "32 22 0:29 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
      "34 32 0:31 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";
};

TEST_F(FakeCgroupsV1, TightestQuotaOfTheCpuCgroupAndItsParents) {
  Quota("", "-1");
  Quota("kube", "300000");
  Quota("kube/pod", "-1");
  Quota("kube/pod/inner", "120000");
  const std::string mounts = std::string(kOther) + Mount("/", "rw,cpu,cpuacct");
  const struct {
    const char* self_cgroup;
    unsigned cpus;
  } cases[] = {
      {"4:cpu,cpuacct:/kube/pod\n", 3},  // the parent's quota holds
      {"5:cpuset:/\n4:cpu,cpuacct:/kube/pod/inner\n0::/\n", 2},
      {"4:cpu,cpuacct:/kube/pod/gone\n", 3},  // no files of its own
      {"4:cpu,cpuacct:/\n", 0},
      {"4:cpuacct:/kube/pod\n", 0},  // no cpu controller named
      {"0::/kube/pod\n", 0},
      {"4:cpu,cpuacct:/../kube\n", 0},  // outside the namespace: the root's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CgroupV1CpuLimit(c.self_cgroup, mounts), c.cpus) << c.self_cgroup;
  }
  // The cpu controller on no mount, or the mount of another controller.
  EXPECT_EQ(CgroupV1CpuLimit("4:cpu,cpuacct:/kube/pod\n", kOther), 0u);
  EXPECT_EQ(CgroupV1CpuLimit("4:cpu,cpuacct:/kube/pod\n", Mount("/", "rw,cpuacct")), 0u);
}

TEST_F(FakeCgroupsV1, MountRootedInTheProcesssCgroup) {
  // A container sees its own cgroup mounted as the hierarchy: the mount's
  // root is the cgroup's path, and the quota lies in the mount's top files.
  Quota("", "150000");
  const std::string mounts = std::string(kOther) + Mount("/docker/abc", "rw,cpu,cpuacct");
  EXPECT_EQ(CgroupV1CpuLimit("4:cpu,cpuacct:/docker/abc\n", mounts), 2u);
  // A cgroup that the mount does not hold is not looked for in it.
  EXPECT_EQ(CgroupV1CpuLimit("4:cpu,cpuacct:/docker/abcd\n", mounts), 0u);
}

// The process's own cgroup v1 path for the cpu controller, and where the
// cpu hierarchy is mounted, when it is.
bool CpuHierarchy(std::string* mount, std::string* self) {
  std::ifstream cgroup("/proc/self/cgroup");
  for (std::string line; std::getline(cgroup, line);) {
    const size_t a = line.find(':');
    const size_t b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers.find(",cpu,") != std::string::npos) *self = line.substr(b + 1);
  }
  for (const char* dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    if (std::filesystem::exists(std::string(dir) + "/cpu.cfs_quota_us")) *mount = dir;
  }
  return !mount->empty() && !self->empty();
}

TEST(CpuCount, CgroupV1QuotaOfAParentBindsTheProcess) {
  std::string mount, self;
  if (!CpuHierarchy(&mount, &self)) GTEST_SKIP() << "no cgroup v1 cpu hierarchy here";
  if (AffinityCpus() < 2) GTEST_SKIP() << "a single CPU: a quota of one would not show";
  const std::string parent = mount + "/uritally-test-" + std::to_string(getpid());
  const std::string inner = parent + "/inner";
  std::error_code error;
  if (!std::filesystem::create_directory(parent, error) ||
      !std::filesystem::create_directory(inner, error)) {
    std::filesystem::remove(parent, error);
    GTEST_SKIP() << "cannot create a cpu cgroup under " << mount;
  }
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text << std::flush;
    return out.good();
  };
  // Half a CPU on the parent, none on the cgroup that holds the process.
  const bool set = write(parent + "/cpu.cfs_quota_us", "50000") &&
                   write(parent + "/cpu.cfs_period_us", "100000") &&
                   write(inner + "/cgroup.procs", std::to_string(getpid()));
  const unsigned inside = UsableCpus();
  const bool back = write(mount + self + "/cgroup.procs", std::to_string(getpid()));
  std::filesystem::remove(inner, error);
  std::filesystem::remove(parent, error);
  ASSERT_TRUE(back) << "could not move back to " << mount + self;
  if (!set) GTEST_SKIP() << "cannot set a quota or move into " << inner;
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(UsableCpus(), AffinityCpus());
}

TEST(CpuCount, AffinityMaskOfTheCallingThread) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(AffinityCpus(), static_cast<unsigned>(CPU_COUNT(&mask)));
  EXPECT_GE(UsableCpus(), 1u);
  EXPECT_LE(UsableCpus(), AffinityCpus());
  // Bound to one CPU, a thread may use one, as under `taskset -c N`.
  unsigned one = 0;
  unsigned usable = 0;
  std::thread bound([&] {
    cpu_set_t single;
    CPU_ZERO(&single);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &single);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof single, &single) != 0) return;
    one = AffinityCpus();
    usable = UsableCpus();
  });
  bound.join();
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(usable, 1u);
}

TEST(CpuCount, ParseThreads) {
  const struct {
    const char* value;
    unsigned threads;  // 0: refused
    const char* message;
  } cases[] = {
      {"1", 1, ""},
      {"8", 8, ""},
      {"08", 8, ""},
      {"1024", 1024, ""},
      {"abc", 0, "URITALLY_THREADS 的值无效：“abc”（应为正整数）"},
      {"", 0, "URITALLY_THREADS 的值无效：“”（应为正整数）"},
      {"0", 0, "URITALLY_THREADS 的值无效：“0”（应为正整数）"},
      {"000", 0, "URITALLY_THREADS 的值无效：“000”（应为正整数）"},
      {"-1", 0, "URITALLY_THREADS 的值无效：“-1”（应为正整数）"},
      {"+2", 0, "URITALLY_THREADS 的值无效：“+2”（应为正整数）"},
      {" 2", 0, "URITALLY_THREADS 的值无效：“ 2”（应为正整数）"},
      // Shown escaped, on one line.
      {"2\n", 0, "URITALLY_THREADS 的值无效：“2\\n”（应为正整数）"},
      {"\x1b[31m\xff", 0, "URITALLY_THREADS 的值无效：“\\x1b[31m\\xff”（应为正整数）"},
      {"1.5", 0, "URITALLY_THREADS 的值无效：“1.5”（应为正整数）"},
      {"0x10", 0, "URITALLY_THREADS 的值无效：“0x10”（应为正整数）"},
      {"1_000", 0, "URITALLY_THREADS 的值无效：“1_000”（应为正整数）"},
      {"1025", 0, "URITALLY_THREADS 的值无效：“1025”（应不大于 1024）"},
      {"99999999999999999999999", 0,
       "URITALLY_THREADS 的值无效：“99999999999999999999999”（应不大于 1024）"},
  };
  for (const auto& c : cases) {
    unsigned threads = 0;
    const Status s = ParseThreads(c.value, &threads);
    if (c.threads != 0) {
      EXPECT_TRUE(s.ok()) << c.value << ": " << s.message();
      EXPECT_EQ(threads, c.threads) << c.value;
    } else {
      EXPECT_EQ(s.code(), Status::kInvalidArgument) << c.value;
      EXPECT_EQ(s.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace uritally
