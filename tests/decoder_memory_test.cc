// The memory that a compressed stream may ask its decoder for: an xz stream
// whose dictionary is too large to decode is refused as damaged, before any
// of it is read, while the largest that `xz` writes is read as usual.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compress.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

TEST(DecoderMemory, XzDictionaryAboveTheLimitCountsAsDamaged) {
  const std::string log = Line("/a") + Line("/b") + Line("/a");
  constexpr uint32_t kMiB = 1 << 20;
  const struct {
    uint32_t dictionary;
    bool read;
  } cases[] = {
      {64 * kMiB, true},  // xz -9
      {128 * kMiB, true},
      {192 * kMiB, false},  // the next size a header can give
      {1536 * kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dictionary / kMiB) + " MiB");
    ScratchDir dir;
    const std::string path = dir.Write("access.log.xz", XzWithDictionary(log, c.dictionary));
    const RunResult r = RunUritally(Options(path));
    if (c.read) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "读取日志文件失败：" + path + "：xz 数据损坏\n");
    }
  }
}

}  // namespace
}  // namespace uritally::testing
