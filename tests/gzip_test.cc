// End-to-end tests of gzip-compressed logs: read from a file, from a pipe and
// from a file redirected to standard input, in one member or several, and
// refused whole when the compressed data is corrupt or cut short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "report_matchers.h"
#include "test_util.h"

namespace uritally::testing {
namespace {

constexpr int64_t kDayStart = 1796054400;  // 01/Dec/2026:00:00:00 +0800

// One gzip member holding `data`, made with zlib so that the bytes are the
// same on every run.
std::string Gzip(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

std::string Line(const std::string& uri, const std::string& day = "01/Dec/2026") {
  return "203.0.113.9 - - [" + day + ":08:00:00 +0800] \"GET " + uri +
         " HTTP/1.1\" 200 512 \"-\" \"curl/8.5.0\"\n";
}

// A log of some megabytes: a couple of dozen URIs, a sixth of the lines on
// the day after the window, some CRLF lines and some short ones. The user
// agents are pseudo-random, so that the compressed form is large too and
// takes many reads.
std::string SampleLog() {
  std::string log;
  uint64_t state = 1;
  for (int i = 0; i < 60000; ++i) {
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

// The ways a log reaches the program.
enum class Route {
  kFile,      // -f PATH
  kPipe,      // -f - with a pipe on standard input
  kRedirect,  // -f - with standard input redirected from the file
};

const Route kRoutes[] = {Route::kFile, Route::kPipe, Route::kRedirect};

std::string RouteName(Route route) {
  switch (route) {
    case Route::kFile:
      return "file";
    case Route::kPipe:
      return "pipe";
    case Route::kRedirect:
      return "redirect";
  }
  return "?";
}

std::vector<std::string> Window(const std::string& path) {
  return {"-f",
          path,
          "-start_time",
          std::to_string(kDayStart),
          "-end_time",
          std::to_string(kDayStart + 86399),
          "-time_position",
          "3",
          "-uri_position",
          "6"};
}

// The shell command that runs uritally on standard input.
std::string CommandOnStandardInput() {
  std::string command = URITALLY_BINARY;
  for (const std::string& a : Window("-")) command += " " + a;
  return command;
}

// Runs uritally on the log `bytes`, delivered by `route`; *name is set to the
// name that messages give the log.
RunResult Analyze(const std::string& bytes, Route route, std::string* name = nullptr) {
  ScratchDir dir;
  std::string path = dir.Write("access.log", bytes);
  std::string shown = route == Route::kFile ? path : "标准输入";
  if (name != nullptr) *name = shown;
  switch (route) {
    case Route::kFile:
      return RunUritally(Window(path));
    case Route::kPipe:
      return RunUritally(Window("-"), bytes);
    case Route::kRedirect:
      return RunCommand({"sh", "-c", CommandOnStandardInput() + " < '" + path + "'"});
  }
  return {};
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
  const std::string log = SampleLog();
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
  const std::string log = SampleLog();
  RunResult plain = Analyze(log, Route::kFile);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const size_t sizes[] = {1, 2, 3, 17, 100, 4096, 65536, 262144, 9999};
  const int levels[] = {Z_DEFAULT_COMPRESSION, 0, 1, 9};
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
  const std::string zipped = Gzip(SampleLog());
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
