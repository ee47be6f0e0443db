// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of logs compressed with zstd, xz, bzip2, gzip, lz4 and
// .lzma: read by path, from a pipe, from a FIFO and from a redirected file,
// in one stream or several one after another, with the header forms that
// tools write, and refused whole, with the format named, when the data is
// corrupt or cut short. The formats that are recognised and not read are
// refused by name, and compressed data after lines of text refuses its log.
// Detection by magic number never takes a plain log for compressed data.
// Then gzip's own cases: zero padding after the last member, empty members,
// and a redirected file read on from where another command left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/compression.h"
#include "common/render.h"
#include "compress.h"
#include "input/decoders/decoder.h"
#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

// Some megabytes of log with a couple of dozen URIs, a sixth of the lines
// outside the window, CRLF lines, and one line in a thousand short and one
// with a timestamp that does not parse; pseudo-random user agents keep the
// compressed form large, so that it takes many reads.
std::string SampleLog(int lines = 40000) {
  std::string log;
  uint64_t state = 7;
  for (int i = 0; i < lines; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    if (i % 1000 == 999) {
      log += "short line\n";
      continue;
    }
    if (i % 1000 == 499) {
      log +=
          "198.51.100.7 - - [1/Dec/2026:12:34:56 +0800] \"GET /bad HTTP/1.1\" 200 1 \"-\" \"-\"\n";
      continue;
    }
    log += "198.51.100.7 - - [" + std::string(i % 6 == 0 ? "02" : "01") +
           "/Dec/2026:12:34:56 +0800] \"GET /p" + std::to_string(i * 7 % 23) + " HTTP/1.1\" 200 " +
           std::to_string(state >> 48) + " \"-\" \"agent/" + std::to_string(state) + "\"" +
           (i % 7 == 0 ? "\r\n" : "\n");
  }
  return log;
}

enum class Route { kFile, kPipe, kFifo, kRedirect };
const Route kRoutes[] = {Route::kFile, Route::kPipe, Route::kFifo, Route::kRedirect};

// The shell command that runs uritally on standard input.
std::string CommandOnStandardInput() {
  std::string command = URITALLY_BINARY;
  for (const std::string& a : Options("-")) command += " " + a;
  return command;
}

// Runs uritally on `bytes` delivered by `route`; *name is set to the name
// that messages give the log.
RunResult Analyze(const std::string& bytes, Route route, std::string* name = nullptr) {
  ScratchDir dir;
  const std::string path = dir.Write("access.log", bytes);
  const std::string fifo = dir.path() + "/fifo";
  if (name != nullptr) {
    *name = route == Route::kFile ? path : route == Route::kFifo ? fifo : "标准输入";
  }
  switch (route) {
    case Route::kFile:
      return RunUritally(Options(path));
    case Route::kPipe:
      return RunUritally(Options("-"), bytes);
    case Route::kFifo: {
      // The writer may find the FIFO closed when uritally refuses the data.
      std::string command = URITALLY_BINARY;
      for (const std::string& a : Options(fifo)) command += " " + a;
      return RunCommand({"sh", "-c",
                         "mkfifo '" + fifo + "' && { cat '" + path + "' > '" + fifo +
                             "' 2>/dev/null & } && exec " + command});
    }
    case Route::kRedirect:
      return RunCommand({"sh", "-c", CommandOnStandardInput() + " < '" + path + "'"});
  }
  return {};
}

std::string RouteName(Route route) {
  switch (route) {
    case Route::kFile:
      return "file";
    case Route::kPipe:
      return "pipe";
    case Route::kFifo:
      return "FIFO";
    case Route::kRedirect:
      return "redirect";
  }
  return "?";
}

// Checks that `bytes`, the compressed form of a log, give by every route
// the report and notes that the plain log gave.
void ExpectReportOfPlainLog(const std::string& bytes, const RunResult& plain,
                            const std::string& what = "") {
  for (Route route : kRoutes) {
    SCOPED_TRACE(what + ", " + RouteName(route));
    const RunResult r = Analyze(bytes, route);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(plain.out)) << r.out;
  }
}

TEST(Compressed, EveryFormatGivesThePlainLogsReport) {
  const std::string log = SampleLog();
  const RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, ShortLinesNote(40, 1000) + BadTimesNote(40, 500));
  for (Format format : kFormats) {
    // One stream, and the log cut mid-line into streams of many sizes at
    // various levels, as `cat a.zst b.zst` or a rotating tool joins them.
    std::string several;
    const size_t sizes[] = {1, 5000, 70000, 333, 400000, 2};
    size_t count = 0;
    for (size_t at = 0; at < log.size(); ++count) {
      const size_t take = std::min(sizes[count % std::size(sizes)], log.size() - at);
      const int level = MinLevel(format) + static_cast<int>(count % 3);
      several += Compress(format, std::string_view(log).substr(at, take), level);
      at += take;
    }
    several += Compress(format, "", 1);
    ExpectReportOfPlainLog(Compress(format, log, 3), plain, FormatName(format));
    ExpectReportOfPlainLog(several, plain, FormatName(format) + " in many streams");
  }
}

TEST(Compressed, HeaderFormsThatToolsWriteAreReadByEveryRoute) {
  const std::string log = SampleLog(3000);
  const RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string first = log.substr(0, 100000), rest = log.substr(100000);
  GzipHeaderForm all{
      true, true, std::string("AP\x02\x00hi", 6), std::string("access.log"), std::string("rotated"),
      false};
  GzipHeaderForm two;
  two.name = "access.log";
  two.comment = "rotated";
  GzipHeaderForm crc;
  crc.header_crc = true;
  const std::string skip = ZstdSkippableFrame(0, std::string("\x10\x05\0\0", 4));
  const struct {
    const char* what;
    std::string bytes;
  } forms[] = {
      {"gzip with every header field", GzipMember(log, 6, all)},
      {"gzip with a name and a comment", GzipMember(log, 6, two)},
      {"gzip with a header CRC, then every field",
       GzipMember(first, 6, crc) + GzipMember(rest, 1, all)},
      {"zstd behind skippable frames", skip + ZstdFrame(first, 3, true, true) + skip +
                                           ZstdFrame(rest, 3, false, false) +
                                           ZstdSkippableFrame(14, "seek table")},
      {"xz with SHA-256, padded streams",
       XzStream(first, 1, XzCheck::kSha256) + std::string(8, '\0') +
           XzStream(rest, 1, XzCheck::kNone) + std::string(4, '\0')},
  };
  for (const auto& form : forms) ExpectReportOfPlainLog(form.bytes, plain, form.what);
}

// The compressing tools themselves, as logrotate and people run them.
TEST(Compressed, RealToolsOutputIsRead) {
  const std::string log = SampleLog(20000);
  const RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const char* commands[] = {
      "gzip -N -c",
      "gzip -1 -c",
      "pigz -N -c",
      "pigz -i -b 128 -c",
      "zstd -q -c",
      "pzstd -q -c",
      "zstd -q --no-check -c",
      "xz -c -C sha256",
      "xz -c -C none -e",
      "bzip2 -c",
      "lz4 -q -c",
      "lz4 -q -9 -c",
      "lz4 -q -B4 -BI -BX --no-frame-crc -c",
      "xz --format=lzma -c",
      "lzma -9 -c",
  };
  ScratchDir dir;
  const std::string path = dir.Write("access.log", log);
  for (const char* command : commands) {
    const std::string tool = std::string(command).substr(0, std::string(command).find(' '));
    if (RunCommand({"sh", "-c", "command -v " + tool}).status != 0) {
      ADD_FAILURE() << tool << " is not installed (scripts/deps.sh test installs it)";
      continue;
    }
    const RunResult made = RunCommand({"sh", "-c", std::string(command) + " < '" + path + "'"});
    ASSERT_EQ(made.status, 0) << command << ": " << made.err;
    ExpectReportOfPlainLog(made.out, plain, command);
  }
}

TEST(Compressed, CorruptOrTruncatedDataNamesTheFormat) {
  const std::string log = SampleLog().substr(0, 1 << 20);
  for (Format format : kFormats) {
    const std::string whole = Compress(format, log, 1);
    std::string flipped = whole;
    for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 8; ++i) flipped[i] ^= 0x5a;
    const std::string small = Compress(format, Line("/a"), 1);
    struct Case {
      std::string what;
      std::string bytes;
      const char* reason;
    };
    std::vector<Case> cases = {
        {"bytes flipped in the middle", flipped, "数据损坏"},
        {"cut in half", whole.substr(0, whole.size() / 2), "数据不完整"},
        {"last byte missing", whole.substr(0, whole.size() - 1), "数据不完整"},
        {"second stream cut", small + whole.substr(0, whole.size() / 2), "数据不完整"},
        {"second stream corrupt", small + flipped, "数据损坏"},
        {"plain text after a stream", small + Line("/b"), "数据损坏"},
        {"a log after a stream", small + log.substr(0, 4096), "数据损坏"},
    };
    if (format == Format::kGzip) {
      GzipHeaderForm named;
      named.name = "access.log";
      named.header_crc = true;
      std::string bad_crc = GzipMember(Line("/a"), 6, named);
      bad_crc[10 + 11] ^= 0x01;  // the header's CRC, behind the name and its zero
      cases.insert(
          cases.end(),
          {
              {"the magic number alone", "\x1f\x8b", "数据不完整"},
              {"header alone", small.substr(0, 10), "数据不完整"},
              {"name without its zero", GzipMember("", 6, named).substr(0, 14), "数据不完整"},
              {"header CRC wrong", bad_crc, "数据损坏"},
              {"garbage after the padding", small + std::string(512, '\0') + "x", "数据损坏"},
              {"a member after the padding",
               small + std::string(8, '\0') + Compress(format, Line("/b"), 1), "数据损坏"},
          });
    } else if (format == Format::kZstd) {
      cases.push_back({"skippable frame cut",
                       ZstdSkippableFrame(0, std::string(100, 's')).substr(0, 60), "数据不完整"});
    }
    for (const auto& c : cases) {
      for (Route route : kRoutes) {
        SCOPED_TRACE(FormatName(format) + ", " + c.what + ", " + RouteName(route));
        std::string name;
        const RunResult r = Analyze(c.bytes, route, &name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");  // nothing of what was read before the fault
        EXPECT_EQ(r.err,
                  "读取日志文件失败：" + name + "：" + FormatName(format) + " " + c.reason + "\n");
      }
    }
  }
}

TEST(Compressed, DetectionNeedsTheWholeMagicNumber) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view head;
    Compression expected;
  } cases[] = {
      {"\x1f\x8b"sv, Compression::kGzip},
      {"\x28\xb5\x2f\xfd"sv, Compression::kZstd},
      {"\x28\xb5\x2f"sv, Compression::kNone},
      {"\x50\x2a\x4d\x18"sv, Compression::kZstd},  // skippable frames, as pzstd writes
      {"\x5f\x2a\x4d\x18"sv, Compression::kZstd},
      {"\x4f\x2a\x4d\x18"sv, Compression::kNone},
      {"\x60\x2a\x4d\x18"sv, Compression::kNone},
      {"P*M"sv, Compression::kNone},
      {"P*M 10.0.0.1 - - [01/Dec/2026"sv, Compression::kNone},
      {"\xfd"
       "7zXZ\x00"sv,
       Compression::kXz},
      {"\xfd"
       "7zXZ!"sv,
       Compression::kNone},
      {"BZh91AY&SY"sv, Compression::kBzip2},                    // the block magic is printable
      {"BZh1\x17\x72\x45\x38\x50\x90"sv, Compression::kBzip2},  // an empty stream
      {"BZh91AY&S"sv, Compression::kNone},
      {"BZh01AY&SY"sv, Compression::kNone},
      {"BZh9 10.0.0.1 - - [01/Dec/2026"sv, Compression::kNone},
      {"BZh91AY&Sx"sv, Compression::kNone},
      {"\x04\x22\x4d\x18"sv, Compression::kLz4},
      {"\x04\x22\x4d"sv, Compression::kNone},
      {"\x02\x21\x4c\x18"sv, Compression::kLz4Legacy},
      {"LZIP\x01"sv, Compression::kLzip},
      {"LZIP\x00"sv, Compression::kLzip},
      {"LZIP"sv, Compression::kNone},
      {"LZIP 10.0.0.1 - - [01/Dec/2026"sv, Compression::kNone},
      {"\x1f\x9d\x90"sv, Compression::kCompress},
      {"PK\x03\x04"sv, Compression::kZip},
      {"PK00PK\x03\x04"sv, Compression::kZip},
      {"PK00 10.0.0.1 - - [01/Dec/2026"sv, Compression::kNone},
      {"7z\xbc\xaf\x27\x1c"sv, Compression::k7z},
      {"7z\xbc\xaf\x27"sv, Compression::kNone},
      {"\x89LZO\x00\r\n\x1a\n"sv, Compression::kLzop},
      {"Rar!\x1a\x07"sv, Compression::kRar},
      // .lzma: the header as xz writes it (lc=3 lp=0 pb=2, 8 MiB, size
      // unknown), a dictionary of 2^n + 2^(n-1) and a known size; then
      // headers whose properties, dictionary or size no tool writes.
      {"\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kLzma},
      {"\x5d\x00\x00\xc0\x00\x10\x00\x00\x00\x00\x00\x00\x00"sv, Compression::kLzma},
      {"\x5d\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kLzma},
      {"\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kNone},
      {"\xe1\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kNone},
      {"\x5d\x00\x00\xa0\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kNone},
      {"\x5d\x00\x00\x08\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kLzma},
      {"\x5d\x00\x04\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"sv, Compression::kNone},
      {"\x5d\x00\x00\x80\x00\x00\x00\x00\x00\x40\x00\x00\x00"sv, Compression::kNone},
      {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv, Compression::kNone},
      {""sv, Compression::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectCompression(c.head), c.expected) << Quote(c.head);
  }
  // No line of text starts like any format: printable ASCII, and UTF-8
  // text, at every offset of a random log.
  std::mt19937_64 rng(13);
  const std::string pieces[] = {"]", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", " ", "\t"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    while (text.size() < kMagicBytes) {
      text += rng() % 2 == 0 ? std::string(1, static_cast<char>(0x20 + rng() % 95))
                             : pieces[rng() % std::size(pieces)];
    }
    ASSERT_EQ(DetectCompression(text), Compression::kNone) << text;
  }
  // A log whose first line starts like a bzip2 stream is read as text.
  for (Route route : kRoutes) {
    const RunResult r = Analyze("BZh9" + Line("/a") + Line("/a"), route);
    EXPECT_EQ(r.status, 0) << RouteName(route);
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n")) << RouteName(route);
  }
}

// Formats that are recognised and not read, as their tools write them or,
// for those without a tool here, as their magic number begins them: the
// message names the format and the command that decompresses it, which is
// checked to read the log where it reads standard input.
TEST(Compressed, UnreadFormatsAreRefusedByName) {
  using namespace std::string_literals;
  const std::string log = SampleLog(2000);
  const RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ScratchDir dir;
  const std::string path = dir.Write("access.log", log);
  const struct {
    std::string make;   // a shell command that writes the data, or "" for `bytes`
    std::string bytes;  // the start of the data, for formats without a tool here
    std::string format;
    std::string command;
    bool reads_standard_input;  // `command` reads the data from standard input
  } cases[] = {
      {"lzip -c", "", "lzip ", "lzip -dc", true},
      {"compress -c", "", "compress（.Z）", "gzip -dc", true},
      {"lz4 -q -l -c", "", "lz4 旧格式（lz4 -l）", "lz4 -dc", true},
      {"lzop -c", "", "lzop ", "lzop -dc", true},
      {"zip -q - -", "", "zip ", "unzip -p", false},
      {"7z a -bd -bso0 -si x.7z && cat x.7z && rm x.7z", "", "7z ", "7z x -so", false},
      {"", "PK\x05\x06"s + std::string(18, '\0'), "zip ", "unzip -p", false},  // empty
      {"", "PK\x07\x08PK\x03\x04"s + std::string(30, '\0'), "zip ", "unzip -p", false},
      {"", "PK00PK\x03\x04"s + std::string(30, '\0'), "zip ", "unzip -p", false},
      {"", "\x1f\x1e"s + std::string(30, 'x'), "pack（.z）", "gzip -dc", false},
      {"", "\x1f\xa0"s + std::string(30, 'x'), "LZH（compress -H）", "gzip -dc", false},
      {"", "Rar!\x1a\x07\x01\x00"s + std::string(30, '\0'), "rar ", "unrar p -inul", false},
      {"", "LZIP\x01"s + std::string(30, '\0'), "lzip ", "lzip -dc", false},
  };
  std::string options;
  for (const std::string& a : Options("-")) options += " " + a;
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    if (!c.make.empty()) {
      const RunResult made = RunCommand(
          {"sh", "-c", "cd '" + dir.path() + "' && { " + c.make + "; } < '" + path + "'"});
      ASSERT_EQ(made.status, 0) << c.make << ": " << made.err;
      bytes = made.out;
    }
    for (Route route : kRoutes) {
      SCOPED_TRACE(c.make + Quote(c.bytes.substr(0, 8)) + ", " + RouteName(route));
      std::string name;
      const RunResult r = Analyze(bytes, route, &name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "读取日志文件失败：" + name + "：" + c.format +
                           "压缩的日志无法读取，请先用 " + c.command + " 解压后经 -f - 读入\n");
    }
    if (!c.make.empty()) {
      const std::string packed = dir.Write("packed", bytes);
      const std::string read = c.reads_standard_input ? c.command + " < '" + packed + "'"
                                                      : c.command + " '" + packed + "'";
      const RunResult r =
          RunCommand({"sh", "-c", read + " | " + std::string(URITALLY_BINARY) + options});
      EXPECT_EQ(r.status, 0) << read << ": " << r.err;
      EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(plain.out)) << read;
    }
  }
}

// A plain log with a compressed log put in, as `cat access.log
// access.log.1.gz` joins them: the log is refused, naming the line, the
// format and the way out, on every route and however many threads share
// the work, whether the text before it ends with a line feed or not, for
// every format known by its magic number. The plain lines are random: in
// the window or out of it, short, empty, CRLF, with a bad timestamp, the
// URI "/", and now and then a line longer than a buffer.
TEST(Compressed, CompressedDataAfterTextRefusesTheLog) {
  using namespace std::string_literals;
  std::mt19937_64 rng(28);
  const std::string kinds[] = {Line("/a"),
                               Line("/b", "02/Dec/2026:08:00:00 +0800"),
                               "short line\n",
                               "\n",
                               Line("/c").insert(Line("/c").size() - 1, "\r"),
                               Line("/bad", "1/Dec/2026:08:00:00 +0800"),
                               Line("/")};
  const struct {
    Format format;
    std::string name;
    std::string tool;  // made by the tool when not empty
  } compressed[] = {
      {Format::kGzip, "gzip", ""},
      {Format::kZstd, "zstd", ""},
      {Format::kXz, "xz", ""},
      {Format::kBzip2, "bzip2", ""},
      {Format::kLz4, "lz4", ""},
      {Format::kLzma, "lzma", ""},
      {Format::kGzip, "gzip", "gzip -c"},
      {Format::kZstd, "zstd", "pzstd -q -c"},  // a skippable frame first
      {Format::kLz4, "lz4", "lz4 -q -c"},
      {Format::kLzma, "lzip", "lzip -c"},
      {Format::kLzma, "compress（.Z）", "compress -c"},
      {Format::kLzma, "lzop", "lzop -c"},
      {Format::kLzma, "zip", "zip -q - -"},
      {Format::kLzma, "7z", "7z a -bd -bso0 -si x.7z && cat x.7z && rm x.7z"},
      {Format::kLzma, "rar", "printf 'Rar!\\032\\007\\001\\000'; head -c 200 /dev/zero"},
  };
  for (const auto& c : compressed) {
    for (int round = 0; round < 4; ++round) {
      std::string before, after;
      const int lines_before = static_cast<int>(rng() % 3000);
      for (int i = 0; i < lines_before; ++i) before += kinds[rng() % std::size(kinds)];
      if (round == 2) before += std::string(300000, 'x') + "\n";
      // The text's last line without its line feed: the magic number
      // stands inside that line.
      if (round == 3) before += "203.0.113.9 - - [01/Dec/2026:08:00:00 +0800] \"GET /a HTTP/1.1\"";
      const int lines_after = static_cast<int>(rng() % 3);
      for (int i = 0; i < lines_after; ++i) after += kinds[rng() % std::size(kinds)];
      const uint64_t line =
          static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1;
      std::string packed = Compress(c.format, SampleLog(500), static_cast<int>(rng() % 3) + 1);
      if (!c.tool.empty()) {
        ScratchDir dir;
        const std::string path = dir.Write("a", SampleLog(500));
        const RunResult made = RunCommand(
            {"sh", "-c", "cd '" + dir.path() + "' && { " + c.tool + "; } < '" + path + "'"});
        ASSERT_EQ(made.status, 0) << made.err;
        packed = made.out;
      }
      const std::string bytes = before + packed + after;
      for (Route route : kRoutes) {
        for (const char* threads : {"1", "2"}) {
          SCOPED_TRACE(c.name + (c.tool.empty() ? "" : " by " + c.tool) + ", round " +
                       std::to_string(round) + ", " + RouteName(route) + ", threads " + threads);
          setenv("URITALLY_THREADS", threads, 1);
          std::string name;
          const RunResult r = Analyze(bytes, route, &name);
          unsetenv("URITALLY_THREADS");
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err, "读取日志文件失败：" + name + "：第 " + std::to_string(line) +
                               " 行起是 " + c.name +
                               " 压缩的数据，不是日志行；请把各个日志分别列在 -f 之后，"
                               "不要拼接后读入\n");
        }
      }
    }
  }
}

// gzip's own tests: members, padding, empty members, damage, and where a
// redirected stream starts. One gzip member holding `data`.
std::string Gzip(std::string_view data, int level = 6) {
  return Compress(Format::kGzip, data, level);
}

TEST(Gzip, ConcatenatedMembersAreReadThrough) {
  // Two small logs, as `cat a.gz b.gz > c.gz` joins them.
  for (Route route : kRoutes) {
    RunResult r = Analyze(Gzip(Line("/a")) + Gzip(Line("/b") + Line("/a")), route);
    EXPECT_EQ(r.status, 0) << RouteName(route);
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n/b 1\n")) << RouteName(route);
    EXPECT_EQ(r.err, "") << RouteName(route);
  }

  // The sample log cut into members of many sizes, most of them in the
  // middle of a line, at various compression levels (0 stores the bytes),
  // with empty members among them.
  const std::string log = SampleLog(60000);
  RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const size_t sizes[] = {1, 2, 3, 17, 100, 4096, 65536, 262144, 9999};
  const int levels[] = {6, 0, 1, 9};
  std::string members;
  size_t count = 0;
  for (size_t at = 0; at < log.size(); ++count) {
    size_t take = std::min(sizes[count % std::size(sizes)], log.size() - at);
    members += Gzip(std::string_view(log).substr(at, take), levels[count % std::size(levels)]);
    at += take;
    if (count == 2) members += Gzip("");
  }
  members += Gzip("");
  ASSERT_GT(count, 100u);
  ExpectReportOfPlainLog(members, plain);
}

TEST(Gzip, ZeroPaddingAfterTheLastMemberIsIgnored) {
  // Archiving tools pad compressed files with zero bytes.
  for (size_t padding : {1, 512, 300000}) {
    for (Route route : kRoutes) {
      RunResult r = Analyze(Gzip(Line("/a")) + std::string(padding, '\0'), route);
      EXPECT_EQ(r.status, 0) << RouteName(route) << " " << padding;
      EXPECT_EQ(WithoutRunTime(r.out), Report("/a 1\n")) << RouteName(route);
      EXPECT_EQ(r.err, "") << RouteName(route);
    }
  }
}

TEST(Gzip, EmptyMembersGiveTheBannerAlone) {
  for (const std::string& bytes : {Gzip(""), Gzip("") + Gzip(""), Gzip("", 0)}) {
    for (Route route : kRoutes) {
      RunResult r = Analyze(bytes, route);
      EXPECT_EQ(r.status, 0) << RouteName(route);
      EXPECT_EQ(WithoutRunTime(r.out), Report("")) << RouteName(route);
      EXPECT_EQ(r.err, "") << RouteName(route);
    }
  }
}

TEST(Gzip, RedirectedStandardInputIsReadFromWhereItStands) {
  // A shell hands over a file whose first bytes another command has read
  // already: the gzip stream starts where that command stopped.
  ScratchDir dir;
  std::string path = dir.Write("access.log", "junk\n" + Gzip(Line("/a") + Line("/a")));
  RunResult r = RunCommand({"sh", "-c",
                            "{ dd bs=1 skip=5 count=0 status=none && " + CommandOnStandardInput() +
                                "; } < '" + path + "'"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n"));
  EXPECT_EQ(r.err, "");
}

TEST(Gzip, OnlyTheWholeMagicNumberMeansGzip) {
  const struct {
    std::string bytes;
    std::string lines;
    std::string err;
  } cases[] = {
      // 0x1f is a control character: escaped where it stands, in field 0.
      {"\x1f" + Line("/a") + Line("/a"), "/a 2\n", ""},
      {"\x1f\x8a" + Line("/a"), "/a 1\n", ""},
      {"\x8b\x1f" + Line("/a"), "/a 1\n", ""},
  };
  for (const auto& c : cases) {
    for (Route route : kRoutes) {
      RunResult r = Analyze(c.bytes, route);
      EXPECT_EQ(r.status, 0) << RouteName(route);
      EXPECT_EQ(WithoutRunTime(r.out), Report(c.lines)) << RouteName(route);
      EXPECT_EQ(r.err, c.err) << RouteName(route);
    }
  }
}

// A log shorter than a format's magic number that begins it is compressed
// data cut short, on every route: each format's own output cut at every
// length within its magic. A cut that leaves printable text alone (zip's
// "PK", 7z's "7z") is a line of text. Logs that merely begin so are text.
TEST(Compressed, DataCutWithinTheMagicNumberIsIncomplete) {
  const std::string log = SampleLog(50);
  ScratchDir dir;
  const std::string path = dir.Write("access.log", log);
  const struct {
    std::string make;  // a shell command that writes the data
    std::string format;
    size_t magic;  // the bytes of the magic number, or those that tell the format
  } cases[] = {
      {"gzip -c", "gzip", 3},
      {"zstd -q -c", "zstd", 4},
      {"xz -c", "xz", 6},
      {"bzip2 -c", "bzip2", 10},
      {"lz4 -q -c", "lz4", 4},
      {"xz --format=lzma -c", "lzma", 13},
      {"lzip -c", "lzip", 5},
      {"compress -c", "compress（.Z）", 2},
      {"lzop -c", "lzop", 9},
      {"zip -q - -", "zip", 4},
      {"7z a -bd -bso0 -si x.7z && cat x.7z && rm x.7z", "7z", 6},
  };
  for (const auto& c : cases) {
    const RunResult made =
        RunCommand({"sh", "-c", "cd '" + dir.path() + "' && { " + c.make + "; } < '" + path + "'"});
    ASSERT_EQ(made.status, 0) << c.make << ": " << made.err;
    for (size_t n = 1; n < c.magic; ++n) {
      const std::string cut = made.out.substr(0, n);
      const bool text = std::none_of(cut.begin(), cut.end(), [](char b) {
        return IsBinaryByte(static_cast<unsigned char>(b)) || (b & 0x80) != 0;
      });
      // Printable magic numbers: bzip2's from its level on, lzip's whole.
      const bool told = !text || (c.format == "bzip2" && n >= 4) || (c.format == "lzip" && n == 4);
      for (Route route : kRoutes) {
        SCOPED_TRACE(c.make + ", " + std::to_string(n) + " bytes, " + RouteName(route));
        std::string name;
        const RunResult r = Analyze(cut, route, &name);
        if (told) {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out, "");
          // A lone 0x1f begins compress's magic number as it begins gzip's.
          const std::string format = cut == "\x1f" ? "gzip" : c.format;
          EXPECT_EQ(r.err, "读取日志文件失败：" + name + "：" + format + " 数据不完整\n");
        } else {
          EXPECT_EQ(r.status, 0) << r.err;
        }
      }
    }
  }
}

}  // namespace
}  // namespace uritally::testing
