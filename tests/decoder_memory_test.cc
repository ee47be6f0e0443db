// SPDX-License-Identifier: Apache-2.0
// The memory that a compressed stream may ask its decoder for: an xz or
// .lzma stream whose dictionary, or a zstd frame whose window, is too large
// to decode is refused before any of it is read, with what it needs, the
// limit, and a command that reads it (which is checked to read it); the
// largest that the tools write by default is read as usual.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compress.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

std::string Refusal(const std::string& name, const std::string& format, int need_mib, int limit_mib,
                    const std::string& command) {
  return "读取日志文件失败：" + name + "：" + format + " 数据解压需要 " + std::to_string(need_mib) +
         " MiB 内存，超过上限 " + std::to_string(limit_mib) + " MiB，请先用 " + command +
         " 解压后经 -f - 读入\n";
}

TEST(DecoderMemory, DictionaryAboveTheLimitIsRefusedWithWhatItNeeds) {
  const std::string log = Line("/a") + Line("/b") + Line("/a");
  constexpr uint32_t kMiB = 1 << 20;
  const struct {
    Format format;
    uint32_t dictionary;
    int need_mib;  // 0: read
  } cases[] = {
      {Format::kXz, 64 * kMiB, 0},  // xz -9
      {Format::kXz, 128 * kMiB, 0},
      {Format::kXz, 192 * kMiB, 193},  // the next size a header can give, and the state
      {Format::kXz, 1536 * kMiB, 1537},
      {Format::kLzma, 64 * kMiB, 0},
      {Format::kLzma, 128 * kMiB, 0},
      {Format::kLzma, 192 * kMiB, 193},
      {Format::kLzma, 1536 * kMiB, 1537},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format) + " " + std::to_string(c.dictionary / kMiB) + " MiB");
    ScratchDir dir;
    const std::string bytes = c.format == Format::kXz ? XzWithDictionary(log, c.dictionary)
                                                      : LzmaWithDictionary(log, c.dictionary);
    const std::string path = dir.Write("access.log.x", bytes);
    const RunResult r = RunUritally(Options(path));
    if (c.need_mib == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Refusal(path, FormatName(c.format), c.need_mib, 129, "xz -dc"));
    // The way out that the message gives reads the log.
    std::string options;
    for (const std::string& a : Options("-")) options += " " + a;
    const RunResult out = RunCommand(
        {"sh", "-c", "xz -dc < '" + path + "' | " + std::string(URITALLY_BINARY) + options});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(WithoutRunTime(out.out), Report("/a 2\n/b 1\n"));
  }
}

TEST(DecoderMemory, ZstdWindowAboveTheLimitIsRefusedWithWhatItNeeds) {
  // From a pipe, zstd cannot know the size and keeps the whole window that
  // --long asks for in the header.
  std::string options;
  for (const std::string& a : Options("-")) options += " " + a;
  const std::string log = Line("/a") + Line("/b") + Line("/a");
  const struct {
    int window_log;
    int need_mib;  // 0: read
  } cases[] = {{27, 0}, {28, 256}, {31, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE("--long=" + std::to_string(c.window_log));
    ScratchDir dir;
    const std::string path = dir.Write("access.log", log);
    const std::string zstd = "cat '" + path + "' | zstd -q --long=" + std::to_string(c.window_log);
    const RunResult r =
        RunCommand({"sh", "-c", zstd + " | " + std::string(URITALLY_BINARY) + options});
    if (c.need_mib == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n"));
      continue;
    }
    const std::string command = "zstd -dc --memory=" + std::to_string(c.need_mib) + "MiB";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Refusal("标准输入", "zstd", c.need_mib, 128, command));
    const RunResult out = RunCommand(
        {"sh", "-c", zstd + " | " + command + " | " + std::string(URITALLY_BINARY) + options});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(WithoutRunTime(out.out), Report("/a 2\n/b 1\n"));
  }
}

}  // namespace
}  // namespace uritally::testing
