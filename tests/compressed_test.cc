// End-to-end tests of logs compressed with zstd, xz, bzip2 and gzip: read by
// path, from a pipe and from a redirected file, in one stream or several
// one after another, and refused whole, with the format named, when the
// data is corrupt or cut short. Detection by magic number never takes a
// plain log for compressed data. Then gzip's own cases: zero padding after
// the last member, empty members, and a redirected file read on from where
// another command left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

enum class Route { kFile, kPipe, kRedirect };
const Route kRoutes[] = {Route::kFile, Route::kPipe, Route::kRedirect};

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
  if (name != nullptr) *name = route == Route::kFile ? path : "标准输入";
  switch (route) {
    case Route::kFile:
      return RunUritally(Options(path));
    case Route::kPipe:
      return RunUritally(Options("-"), bytes);
    case Route::kRedirect:
      return RunCommand({"sh", "-c", CommandOnStandardInput() + " < '" + path + "'"});
  }
  return {};
}

std::string RouteName(Route route) {
  return route == Route::kFile ? "file" : route == Route::kPipe ? "pipe" : "redirect";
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
    for (const std::string& bytes : {Compress(format, log, 3), several}) {
      for (Route route : kRoutes) {
        SCOPED_TRACE(FormatName(format) + ", " + RouteName(route));
        const RunResult r = Analyze(bytes, route);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(plain.out));
      }
    }
  }
}

TEST(Compressed, CorruptOrTruncatedDataNamesTheFormat) {
  const std::string log = SampleLog().substr(0, 1 << 20);
  for (Format format : kFormats) {
    const std::string whole = Compress(format, log, 1);
    std::string flipped = whole;
    for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 8; ++i) flipped[i] ^= 0x5a;
    const std::string small = Compress(format, Line("/a"), 1);
    const struct {
      const char* what;
      std::string bytes;
      const char* reason;
    } cases[] = {
        {"bytes flipped in the middle", flipped, "数据损坏"},
        {"cut in half", whole.substr(0, whole.size() / 2), "数据不完整"},
        {"last byte missing", whole.substr(0, whole.size() - 1), "数据不完整"},
        {"second stream cut", small + whole.substr(0, whole.size() / 2), "数据不完整"},
        {"second stream corrupt", small + flipped, "数据损坏"},
        {"plain text after a stream", small + Line("/b"), "数据损坏"},
    };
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
      {""sv, Compression::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectCompression(c.head), c.expected) << std::string(c.head);
  }
  // A log whose first line starts like a bzip2 stream is read as text.
  for (Route route : kRoutes) {
    const RunResult r = Analyze("BZh9" + Line("/a") + Line("/a"), route);
    EXPECT_EQ(r.status, 0) << RouteName(route);
    EXPECT_EQ(WithoutRunTime(r.out), Report("/a 2\n")) << RouteName(route);
  }
}

// gzip's own tests: members, padding, empty members, damage, and where a
// redirected stream starts. One gzip member holding `data`.
std::string Gzip(std::string_view data, int level = 6) {
  return Compress(Format::kGzip, data, level);
}

// Checks that the compressed log `zipped` gives, by every route, the report
// and notes that its plain form gave.
void ExpectReportOfPlainLog(const std::string& zipped, const RunResult& plain) {
  for (Route route : kRoutes) {
    RunResult r = Analyze(zipped, route);
    EXPECT_EQ(r.status, 0) << RouteName(route);
    EXPECT_EQ(r.err, plain.err) << RouteName(route);
    EXPECT_TRUE(WithoutRunTime(r.out) == WithoutRunTime(plain.out)) << RouteName(route);
  }
}

TEST(Gzip, GivesTheSameReportAsThePlainLog) {
  const std::string log = SampleLog(60000);
  RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_NE(plain.out.find("\n/p0 "), std::string::npos);
  ASSERT_EQ(plain.err, ShortLinesNote(60, 1000) + BadTimesNote(60, 500));

  const std::string zipped = Gzip(log);
  ASSERT_GT(zipped.size(), 1u << 20);
  ExpectReportOfPlainLog(zipped, plain);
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

TEST(Gzip, CorruptOrTruncatedDataIsAReadFailure) {
  const std::string zipped = Gzip(SampleLog(60000));
  std::string flipped = zipped;
  flipped[flipped.size() / 2] ^= 0xff;
  flipped[flipped.size() / 2 + 1] ^= 0x55;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"bytes flipped in the deflate data", flipped},
      {"cut in half", zipped.substr(0, zipped.size() / 2)},
      {"last byte of the trailer missing", zipped.substr(0, zipped.size() - 1)},
      {"the magic number alone", "\x1f\x8b"},
      {"header alone", Gzip(Line("/a")).substr(0, 10)},
      {"second member cut", Gzip(Line("/a")) + zipped.substr(0, zipped.size() / 2)},
      {"second member corrupt", Gzip(Line("/a")) + flipped},
      {"garbage after the padding", Gzip(Line("/a")) + std::string(512, '\0') + "x"},
      {"a member after the padding", Gzip(Line("/a")) + std::string(8, '\0') + Gzip(Line("/b"))},
  };
  for (const auto& c : cases) {
    for (Route route : kRoutes) {
      std::string name;
      RunResult r = Analyze(c.bytes, route, &name);
      SCOPED_TRACE(std::string(c.what) + ", " + RouteName(route));
      EXPECT_EQ(r.status, 1);
      // Nothing of what was read before the fault is reported.
      EXPECT_EQ(r.out, "");
      const std::string prefix = "读取日志文件失败：" + name + "：";
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
      // One line, with a reason after the name.
      EXPECT_GT(r.err.size(), prefix.size() + 1) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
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
      {"\x1f", "", ShortLinesNote(1, 1)},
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

}  // namespace
}  // namespace uritally::testing
