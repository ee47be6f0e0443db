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
