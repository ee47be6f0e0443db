// SPDX-License-Identifier: Apache-2.0
#include "common/abs_path.h"

#include <gtest/gtest.h>

namespace uritally {
namespace {

// Checks path cleaning as pure text: relative paths are joined to the given directory, while an
// absolute one ignores it.
TEST(AbsPath, CleansLexically) {
  const struct {
    const char* path;
    const char* cwd;
    const char* want;
  } cases[] = {
      {"x.log", "/var/log", "/var/log/x.log"},
      {"./logs//x.log", "/srv", "/srv/logs/x.log"},
      {"../x.log", "/var/log", "/var/x.log"},
      {"../../../../x.log", "/var/log", "/x.log"},  // ".." stops at the root
      {"/a/./b/../c/", "/ignored", "/a/c"},
      {"//a//b", "/", "/a/b"},
      {".", "/var/log", "/var/log"},
      {"a/..", "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbsolutePath(c.path, c.cwd), c.want) << c.path;
  }
  EXPECT_EQ(CleanPath(""), ".");
  // The first ".." cancels "a"; the second has nothing left to cancel and stays, as a relative
  // path has no root.
  EXPECT_EQ(CleanPath("a/../.."), "..");
}

}  // namespace
}  // namespace uritally
